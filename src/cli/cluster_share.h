// Which share of the loans one batch run takes: --shard K/N, or the task index that a cluster
// scheduler hands the process (a Slurm array task, a Kubernetes Indexed Job).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/status.h"

namespace kolva::cli {

struct Share {
    int k = 1;           // 1-based
    int n = 1;           // a loan is this share's when shareOf(its key, n) == k (batch.h)
    std::string source;  // how it was chosen, for the run's first line; empty: every loan
};

// --shard K/N with 1 <= K <= N; a usage error naming the text otherwise.
Status parseShard(std::string_view text, int& k, int& n);

// Reads one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
// The process environment.
std::optional<std::string> processEnv(const char* name);

// --shard wins when given (with --shard-count as well it is a usage error). Otherwise:
//   Slurm array task: SLURM_ARRAY_TASK_ID with SLURM_ARRAY_TASK_MIN and either
//     SLURM_ARRAY_TASK_MAX or SLURM_ARRAY_TASK_COUNT; the array must be a plain range MIN..MAX
//     (no step), task ID is share ID - MIN + 1 of MAX - MIN + 1. With --shard-count N the array
//     is numbered 1..N and the task ID is the share itself, so that a task submitted again on its
//     own (--array=K, where MIN = MAX = K) still takes share K of N.
//   Kubernetes Indexed Job: JOB_COMPLETION_INDEX (0-based) with the share count from
//     --shard-count, or else KOLVA_SHARD_COUNT (a Job's completions).
// `shardCount` is the --shard-count value, 0 when not given. Malformed or inconsistent values are
// usage errors naming the variable and its value.
Result<Share> resolveShare(std::string_view shardOption, int shardCount, const EnvLookup& env);

}  // namespace kolva::cli
