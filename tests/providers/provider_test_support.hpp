// Helpers shared by the provider client tests.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

#include "worker/providers/failure_kinds.hpp"
#include "worker/providers/provider.hpp"

namespace lorvane::test {

// The providers' own classifier: would the worker re-queue an asset whose
// provider failed with this text?
inline bool reads_as_transient(const std::string& text) {
  return is_transient(ProviderError(text));
}

// The text of an ordinary failure of `call`: a std::exception that is not a
// ProviderError. Records a test failure for anything else.
inline std::string ordinary_failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const ProviderError& e) {
    ADD_FAILURE() << "a ProviderError: " << e.what();
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
  ADD_FAILURE() << "no failure";
  return {};
}

// The text of the ProviderError of `call`; records a test failure when
// there is none.
inline std::string provider_error(const std::function<void()>& call) {
  try {
    call();
  } catch (const ProviderError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no ProviderError";
  return {};
}

}  // namespace lorvane::test
