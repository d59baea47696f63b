/*
 * Implements the copyable failure exception, which owns its message through a pointer and copies
 * the text itself, and the raise_failure overloads that convert their message to std::string and
 * forward it.
 */
#include "runner/notice/failure.hpp"

#include <string>
#include <utility>

namespace testrun {

Failure::Failure(std::string message) : message_(new std::string(std::move(message))) {}

Failure::Failure(const TextBuilder& message) : message_(new std::string(message.data(), message.size())) {}

Failure::Failure(const Failure& other) : message_(new std::string(*other.message_)) {}

Failure& Failure::operator=(const Failure& other) {
  if (this != &other) *message_ = *other.message_;
  return *this;
}

Failure::~Failure() { delete message_; }

void raise_failure(const char* message, SourceLocation location) {
  // Building a std::string from a null pointer is undefined, so null becomes an empty message.
  raise_failure(std::string(message != nullptr ? message : ""), location);
}

void raise_failure(const TextBuilder& message, SourceLocation location) {
  raise_failure(std::string(message.data(), message.size()), location);
}

}  // namespace testrun
