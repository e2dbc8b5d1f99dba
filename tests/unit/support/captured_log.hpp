#pragma once

// Records every line that one target's logger writes while this lives, whatever its level;
// afterwards the logger is as the program leaves it: no sink, level off.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/log.hpp"

namespace testing_support {

struct LogLine {
  spdlog::level::level_enum level;
  std::string target;
  std::string text;
  std::string file;  // as the compiler named the source file
};

using LevelAndText = std::pair<spdlog::level::level_enum, std::string>;

class CapturedLog {
 public:
  explicit CapturedLog(std::string_view target)
      : target_(target), logger_(shell::logger(target)), sink_(std::make_shared<Sink>()) {
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::trace);
  }
  ~CapturedLog() {
    logger_->set_level(spdlog::level::off);
    logger_->sinks().clear();
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard lock(sink_->lines_lock);
    return sink_->lines;
  }

  // Each line's level and text; every line must carry the target and come from a source file
  // under `folder`.
  std::vector<LevelAndText> written_from(std::string_view folder) const {
    std::vector<LevelAndText> written;
    for (const auto& line : lines()) {
      EXPECT_EQ(line.target, target_) << line.text;
      EXPECT_THAT(line.file, testing::HasSubstr(std::string(folder))) << line.text;
      written.emplace_back(line.level, line.text);
    }
    return written;
  }

 private:
  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    std::mutex lines_lock;
    std::vector<LogLine> lines;

    void sink_it_(const spdlog::details::log_msg& message) override {
      std::lock_guard lock(lines_lock);
      lines.push_back({message.level,
                       std::string(message.logger_name.data(), message.logger_name.size()),
                       std::string(message.payload.data(), message.payload.size()),
                       message.source.filename ? message.source.filename : ""});
    }
    void flush_() override {}
  };

  std::string target_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace testing_support
