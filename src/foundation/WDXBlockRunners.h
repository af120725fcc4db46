// Block runners: run a block on a new thread, on the main thread, on a given
// run-loop thread, or on the calling thread's queue after a delay. Each
// takes its own copy of the block and returns at once unless told to wait.
// An empty block makes every runner do nothing.
#pragma once

#include <functional>
#include <memory>

#include "CardServicesExport.h"
#include "platform/dispatch/Queue.h"

CARDSERVICES_API_BEGIN

// Runs the block on a new thread of its own, which ends when the block returns.
void WDXRunInBackground(std::function<void()> block);

// Runs the block on the main loop. With wait, the caller blocks until the
// block has run, and on the main-loop thread it runs at once inside the
// call; without wait it always runs on a later pass of the main loop, also
// when called on the main-loop thread.
void WDXRunOnMainThread(bool wait, std::function<void()> block);

// As WDXRunOnMainThread, on the given thread (a RunLoopThread or the main
// loop). A thread that has stopped never runs the block, and a waiting
// caller then returns instead of blocking forever.
void WDXRunOnThread(const std::shared_ptr<platform::Queue>& thread, bool wait, std::function<void()> block);

// Runs the block on the calling thread's queue (Queue::current(): the main
// loop, a run-loop thread, a serial or operation queue) after `delay`
// seconds of that queue's clock. On a thread with no queue the block never
// runs.
void WDXRunAfterDelay(double delay, std::function<void()> block);

CARDSERVICES_API_END
