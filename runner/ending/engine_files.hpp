#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

#include "runner/options/engine_protocol.hpp"
#include "runner/text/io_result.hpp"

namespace testrun {

// Something the run may not write stands where one of its marker files would be.
struct MarkerRefused {
  std::string text;  // one line, no line end
};

// The marker files a build engine watches. While this lives, the premature-exit file exists,
// so a process that dies on the way leaves it behind; it is removed when this is destroyed,
// which is how a run ends normally. Creating this also touches the shard-status file, which
// tells the engine that the shard variables were followed.
class EngineFiles {
 public:
  // The marker is made where nothing stands, or an empty file an earlier run left is taken
  // over; the shard-status file is made where nothing stands, or a regular file there is
  // touched. Anything else at either path is refused, and left as it is.
  static std::variant<EngineFiles, std::error_code, MarkerRefused> create(const EngineProtocol& protocol);

  EngineFiles() = default;
  EngineFiles(EngineFiles&& other) noexcept;
  EngineFiles& operator=(EngineFiles&& other) noexcept;
  EngineFiles(const EngineFiles&) = delete;
  EngineFiles& operator=(const EngineFiles&) = delete;
  // Removes the marker only while it is still the file this made (the same device and inode).
  ~EngineFiles();

 private:
  std::string premature_exit_file_;  // empty: none to remove
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

}  // namespace testrun
