/*
 * Works out which share K of N a batch run takes, and words the reason for the run's first line.
 * resolveShare goes through its sources in a fixed order and settles on the first one present: the
 * --shard text, a Slurm array task, a Kubernetes completion index, and last the default of every
 * loan. A source that is present but malformed or inconsistent ends in a usage error and does not
 * fall through to the next one. resolveShare reads the environment through the EnvLookup it is
 * given, and wholeNumber's upper limit keeps the arithmetic on those values from overflowing.
 */
#include "cli/cluster_share.h"

#include <charconv>
#include <cstdlib>

namespace kolva::cli {

// A variable set to nothing comes back as an empty string, not as nullopt, so resolveShare counts
// it as present and refuses it as a number.
std::optional<std::string> processEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

namespace {

// A non-negative decimal integer of at most 1,000,000,000, all of the text; larger values are
// refused (kOutOfRange), so that no sum or difference of two of them overflows.
constexpr long kLargestNumber = 1000000000;
enum class NumberError { kNone, kNotANumber, kOutOfRange };
// from_chars skips no blanks and takes no plus sign, but it does take a minus, hence the test of
// the first character. On overflow it still moves past all the digits, so a long run of digits
// ends as kOutOfRange, while the same digits followed by a letter end as kNotANumber.
std::optional<long> wholeNumber(std::string_view text, NumberError* why = nullptr) {
    long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    NumberError e = NumberError::kNone;
    if (end != text.data() + text.size() || text.empty() || text[0] == '-' ||
        (ec != std::errc{} && ec != std::errc::result_out_of_range)) {
        e = NumberError::kNotANumber;
    } else if (ec == std::errc::result_out_of_range || v > kLargestNumber) {
        e = NumberError::kOutOfRange;
    }
    if (why) *why = e;
    if (e != NumberError::kNone) return std::nullopt;
    return v;
}

// The message for a value that wholeNumber refused.
std::string refusal(std::string_view text) {
    // Parses a second time just to learn the reason. Call it for refused text only: an accepted
    // number would be described as not a whole number.
    NumberError why = NumberError::kNone;
    (void)wholeNumber(text, &why);
    return why == NumberError::kOutOfRange
               ? "is out of range (at most " + std::to_string(kLargestNumber) + ")"
               : "is not a whole number";
}

Status badVariable(const char* name, const std::string& value, std::string_view why) {
    return Status::Usage(std::string(name) + "=\"" + value + "\" " + std::string(why));
}

// Reads a required whole number variable.
Result<long> numberVar(const EnvLookup& env, const char* name) {
    const std::optional<std::string> v = env(name);
    if (!v) return Status::Usage(std::string(name) + " is not set");
    const std::optional<long> n = wholeNumber(*v);
    if (!n) return badVariable(name, *v, refusal(*v));
    return *n;
}

}  // namespace

// Splits at the first slash, so "1/2/3" fails because "2/3" is not a number. k and n are written
// only on success: "2/8" gives 2 and 8, while "0/8" and "9/8" leave both untouched.
Status parseShard(std::string_view text, int& k, int& n) {
    const std::size_t slash = text.find('/');
    auto bad = [&] {
        return Status::Usage("--shard \"" + std::string(text) + "\" is not K/N with 1 <= K <= N");
    };
    if (slash == std::string_view::npos) return bad();
    const std::optional<long> a = wholeNumber(text.substr(0, slash));
    const std::optional<long> b = wholeNumber(text.substr(slash + 1));
    // The limit on N also bounds K, so both casts below fit an int.
    if (!a || !b || *b < 1 || *a < 1 || *a > *b || *b > 1000000) return bad();
    k = static_cast<int>(*a);
    n = static_cast<int>(*b);
    return Status::Ok();
}

Result<Share> resolveShare(std::string_view shardOption, int shardCount, const EnvLookup& env) {
    Share share;
    if (!shardOption.empty()) {
        if (shardCount != 0) {
            return Status::Usage("--shard " + std::string(shardOption) + " and --shard-count " +
                                 std::to_string(shardCount) +
                                 " both give the share count: give one of them");
        }
        if (Status s = parseShard(shardOption, share.k, share.n); !s.ok()) return s;
        share.source = "--shard " + std::string(shardOption);
        return share;
    }
    if (shardCount < 0) {
        return Status::Usage("--shard-count " + std::to_string(shardCount) + " is not positive");
    }

    // Slurm is asked before Kubernetes, so when both sets of variables are present the array task
    // decides.
    if (const std::optional<std::string> id = env("SLURM_ARRAY_TASK_ID")) {
        const std::optional<long> task = wholeNumber(*id);
        if (!task) return badVariable("SLURM_ARRAY_TASK_ID", *id, refusal(*id));
        if (shardCount > 0) {
            // The array is numbered 1..N and the task's ID is its share, so that one task can be
            // submitted again on its own (--array=K) and still take share K of N.
            if (*task < 1 || *task > shardCount) {
                return badVariable("SLURM_ARRAY_TASK_ID", *id,
                                   "is not a share 1.." + std::to_string(shardCount) +
                                       " of --shard-count " + std::to_string(shardCount));
            }
            share.k = static_cast<int>(*task);
            share.n = shardCount;
            share.source = "Slurm array task " + *id + " (share " + std::to_string(share.k) + "/" +
                           std::to_string(share.n) + " by --shard-count)";
            return share;
        }
        // Without --shard-count the array's own bounds give the share, so MIN is required: it is
        // the ID that becomes share 1.
        Result<long> min = numberVar(env, "SLURM_ARRAY_TASK_MIN");
        if (!min.ok()) return min.status();
        long count = 0;
        if (env("SLURM_ARRAY_TASK_MAX")) {
            Result<long> max = numberVar(env, "SLURM_ARRAY_TASK_MAX");
            if (!max.ok()) return max.status();
            if (max.value() < min.value()) {
                return Status::Usage("SLURM_ARRAY_TASK_MAX " + std::to_string(max.value()) +
                                     " is below SLURM_ARRAY_TASK_MIN " +
                                     std::to_string(min.value()));
            }
            count = max.value() - min.value() + 1;
            // The count detects a step. An array 1-7:2 runs tasks 1, 3, 5 and 7, so MIN..MAX gives
            // 7 but the variable says 4; accepting it would leave shares 2, 4 and 6 of 7 without a
            // task.
            if (const std::optional<std::string> c = env("SLURM_ARRAY_TASK_COUNT")) {
                const std::optional<long> given = wholeNumber(*c);
                if (!given || *given != count) {
                    return badVariable("SLURM_ARRAY_TASK_COUNT", *c,
                                       "does not match SLURM_ARRAY_TASK_MIN..MAX (" +
                                           std::to_string(count) +
                                           " tasks); use an array without a step, like 1-4");
                }
            }
        } else {
            Result<long> c = numberVar(env, "SLURM_ARRAY_TASK_COUNT");
            if (!c.ok()) {
                return Status::Usage(
                    "SLURM_ARRAY_TASK_ID is set but neither SLURM_ARRAY_TASK_MAX nor "
                    "SLURM_ARRAY_TASK_COUNT is");
            }
            count = c.value();
        }
        // Reached from both branches: a MIN..MAX range can be too wide, and SLURM_ARRAY_TASK_COUNT
        // can be 0. The upper limit also keeps the casts below within an int.
        if (count < 1 || count > 1000000) {
            return Status::Usage("the Slurm array has " + std::to_string(count) + " tasks");
        }
        if (*task < min.value() || *task - min.value() >= count) {
            return badVariable("SLURM_ARRAY_TASK_ID", *id,
                               "lies outside the array " + std::to_string(min.value()) + ".." +
                                   std::to_string(min.value() + count - 1));
        }
        // For an array 5-8, task 6 has MIN 5 and count 4, so it takes share 2 of 4. An array 0-3
        // works as well: task 0 is share 1.
        share.k = static_cast<int>(*task - min.value() + 1);
        share.n = static_cast<int>(count);
        share.source = "Slurm array task " + *id + " (share " + std::to_string(share.k) + "/" +
                       std::to_string(share.n) + ")";
        return share;
    }

    if (const std::optional<std::string> index = env("JOB_COMPLETION_INDEX")) {
        const std::optional<long> i = wholeNumber(*index);
        if (!i) return badVariable("JOB_COMPLETION_INDEX", *index, refusal(*index));
        long count = shardCount;
        std::string countFrom = "--shard-count";
        if (count == 0) {
            const std::optional<std::string> c = env("KOLVA_SHARD_COUNT");
            if (!c) {
                return Status::Usage(
                    "JOB_COMPLETION_INDEX is set but the number of shares is not: give "
                    "--shard-count N or set KOLVA_SHARD_COUNT");
            }
            const std::optional<long> n = wholeNumber(*c);
            if (!n || *n < 1 || *n > 1000000) {
                return badVariable("KOLVA_SHARD_COUNT", *c, "is not a positive whole number");
            }
            count = *n;
            countFrom = "KOLVA_SHARD_COUNT";
        }
        // The index starts at 0, so with 4 shares the last valid one is 3, which becomes share
        // 4/4; an index of 4 is refused.
        if (*i >= count) {
            return badVariable("JOB_COMPLETION_INDEX", *index,
                               "is not below the number of shares " + std::to_string(count) + " (" +
                                   countFrom + ")");
        }
        share.k = static_cast<int>(*i + 1);
        share.n = static_cast<int>(count);
        share.source = "Kubernetes job completion index " + *index + " (share " +
                       std::to_string(share.k) + "/" + std::to_string(share.n) + ")";
        return share;
    }
    if (shardCount > 0) {
        return Status::Usage("--shard-count is given but no JOB_COMPLETION_INDEX is set");
    }
    // Going on to the default here would let a run meant as one of several take every loan, so a
    // share count without an index is an error.
    if (const std::optional<std::string> c = env("KOLVA_SHARD_COUNT")) {
        return Status::Usage(
            "KOLVA_SHARD_COUNT is set but JOB_COMPLETION_INDEX is not: a run "
            "outside an Indexed Job takes its share from --shard K/N");
    }
    return share;
}

}  // namespace kolva::cli
