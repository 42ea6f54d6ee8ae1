// A user interface for tests: records every call as a line of text, answers from a script, and
// keeps what the preview was shown (the pages and the bytes of their page images).
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "procedure/ui.h"

namespace kolva::test {

class ScriptedUserInterface : public procedure::UserInterface {
  public:
    // Answers.
    procedure::StopChoice stopAnswer = procedure::StopChoice::kEnd;
    bool previewAnswer = false;

    // What happened, in order: "message:TEXT", "stop:TEXT", "clipboard:TEXT", "warning:TEXT",
    // "error:TEXT", "open", "title:TEXT", "user:TEXT", "redraw:N", "close", "preview".
    std::vector<std::string> calls;
    std::vector<report::Document> previews;
    std::vector<std::vector<std::string>> previewImages;  // bytes of each page image

    void message(std::string_view text) override { log("message:", text); }
    procedure::StopChoice stop(std::string_view text) override {
        log("stop:", text);
        return stopAnswer;
    }
    void setClipboard(std::string_view text) override { log("clipboard:", text); }
    void warning(std::string_view text) override { log("warning:", text); }
    void error(std::string_view text) override { log("error:", text); }
    void openProgress() override { calls.emplace_back("open"); }
    void setProgressTitle(std::string_view title) override {
        // Titles are set before every step; only changes are worth recording.
        if (title != lastTitle_) log("title:", title);
        lastTitle_ = title;
    }
    void setProgressUserString(std::string_view text) override { log("user:", text); }
    void redrawProgress(std::uint8_t value) override {
        calls.push_back("redraw:" + std::to_string(value));
    }
    void closeProgress() override {
        calls.emplace_back("close");
        lastTitle_.clear();
    }
    bool preview(const report::Document& document) override {
        calls.emplace_back("preview");
        previews.push_back(document);
        std::vector<std::string> images;
        for (const std::string& file : document.pageFiles) {
            std::ifstream in(file, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            images.push_back(bytes.str());
        }
        previewImages.push_back(std::move(images));
        return previewAnswer;
    }

    // The calls that start with `prefix`.
    std::vector<std::string> only(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const std::string& c : calls) {
            if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
        }
        return out;
    }
    bool saw(std::string_view call) const {
        for (const std::string& c : calls) {
            if (c == call) return true;
        }
        return false;
    }

  private:
    void log(std::string_view kind, std::string_view text) {
        calls.push_back(std::string(kind) + std::string(text));
    }
    std::string lastTitle_;
};

}  // namespace kolva::test
