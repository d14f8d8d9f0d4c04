#pragma once
// Failures are values: every fallible function returns Result<T, E> with its library's error type.
#include <tl/expected.hpp>
#include <utility>

namespace zx {

template <class T, class E>
using Result = tl::expected<T, E>;

// `return zx::fail(SongError{...});`
template <class E>
auto fail(E&& error) {
  return tl::make_unexpected(std::forward<E>(error));
}

}  // namespace zx
