#pragma once
// One thread that runs the jobs handed to it, in turn, for as long as it lives.
//
// A product loop keeps one for the work it does beside the next visit, instead of a new thread
// per product: glibc gives a thread the arena of whichever thread ended last, so large buffers
// allocated on short-lived threads wander between arenas, and each arena keeps the largest
// buffers it ever held (see main.cpp's trim threshold). On one long-lived thread they stay in
// one arena, and the process's memory stays level however many products a run has.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace marbek::util {

class Worker {
 public:
  Worker() : thread_([this] { Loop(); }) {}
  // Runs the jobs still queued, then ends the thread.
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Queues `job`; the future is ready once it ran, and holds what it threw.
  std::future<void> Post(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    std::future<void> done = task.get_future();
    {
      std::lock_guard<std::mutex> lock(mu_);
      jobs_.push_back(std::move(task));
    }
    wake_.notify_one();
    return done;
  }

 private:
  void Loop() {
    for (;;) {
      std::packaged_task<void()> task;
      {
        std::unique_lock<std::mutex> lock(mu_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        task = std::move(jobs_.front());
        jobs_.pop_front();
      }
      task();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything above is ready
};

}  // namespace marbek::util
