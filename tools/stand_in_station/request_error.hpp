// The failure of a request the stand-in station cannot answer because of
// what the client sent (not JSON, a missing member, an image it cannot
// use). Its message is the text of the "error" member of the 400 answer.
#pragma once

#include <stdexcept>

namespace lorvane::standin {

class RequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace lorvane::standin
