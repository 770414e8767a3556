#pragma once
// Work shared over threads that all end before the caller goes on.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vrk::base {

// The processor's threads, at least one.
inline std::size_t cores() {
  return std::max(1u, std::thread::hardware_concurrency());
}

// Starts `body` on a thread of its own kept in `threads`; false when the system gives none,
// which a caller takes as a reason to do the work itself rather than a failure.
template <class Body>
bool start_thread(std::vector<std::jthread>& threads, Body&& body) {
  try {
    threads.emplace_back(std::forward<Body>(body));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// `body()` started on a thread of its own beside the caller, or, when `on_thread` is false or the
// system gives no thread, run by the first wait for its answer. The last copy of the answer
// waits for it as it goes, so `body` may use what the caller holds.
// start_task_once is the same for an answer read once: its get() moves the answer out.
template <class Body>
auto start_task_once(Body body, bool on_thread = true) -> std::future<std::invoke_result_t<Body&>> {
  // Held apart, so that a thread refused after the body was handed over still has it to run.
  auto held = std::make_shared<Body>(std::move(body));
  const auto run = [held] { return (*held)(); };
  if (on_thread) {
    try {
      return std::async(std::launch::async, run);
    } catch (const std::system_error&) {
    }
  }
  return std::async(std::launch::deferred, run);
}

template <class Body>
auto start_task(Body body, bool on_thread = true) -> std::shared_future<std::invoke_result_t<Body&>> {
  return start_task_once(std::move(body), on_thread).share();
}

// Runs `work(k)` for each k below `n` at once: k = 0 on the calling thread, each other on a
// thread of its own, or on the calling thread too when that one cannot start. Returns once
// every one is done; an exception thrown by one is then thrown again, the lowest k's.
template <class Work>
void run_at_once(std::size_t n, const Work& work) {
  if (n == 0) return;
  std::vector<std::exception_ptr> failures(n);
  auto guarded = [&work, &failures](std::size_t k) {
    try {
      work(k);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  {
    std::vector<std::size_t> here{0};
    std::vector<std::jthread> threads;
    threads.reserve(n - 1);
    for (std::size_t k = 1; k < n; ++k)
      if (!start_thread(threads, [&guarded, k] { guarded(k); })) here.push_back(k);
    for (const std::size_t k : here) guarded(k);
  }  // joins
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vrk::base
