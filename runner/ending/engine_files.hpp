#pragma once

#include <string>
#include <system_error>

#include "runner/options/engine_protocol.hpp"
#include "runner/text/io_result.hpp"

namespace testrun {

// The marker files a build engine watches. While this lives, the premature-exit file exists,
// so a process that dies on the way leaves it behind; it is removed when this is destroyed,
// which is how a run ends normally. Creating this also touches the shard-status file, which
// tells the engine that the shard variables were followed.
class EngineFiles {
 public:
  static IoResult<EngineFiles> create(const EngineProtocol& protocol);

  EngineFiles() = default;
  EngineFiles(EngineFiles&& other) noexcept;
  EngineFiles& operator=(EngineFiles&& other) noexcept;
  EngineFiles(const EngineFiles&) = delete;
  EngineFiles& operator=(const EngineFiles&) = delete;
  ~EngineFiles();

 private:
  std::string premature_exit_file_;  // empty: none to remove
};

// Creates the file when missing and sets its modification time to now.
std::error_code touch_file(const std::string& path);

}  // namespace testrun
