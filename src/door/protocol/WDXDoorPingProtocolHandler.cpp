/*
 * Keeps a connection alive with a chain of timed pings, each arming the next, and reports a ping
 * that stays unanswered. startPinging queues the first one; sendPing arms the pong time-out and
 * the next ping, then writes. When the ping's delay ends, sendPingWhenDue either sends or waits
 * out the time that traffic has added. processManager has to see packets of every type, because
 * each one can move pingDue_. mutex_ guards both slots, pingDue_ and pinging_, and is released
 * before the sender, the delegate or addOperation is called.
 */
#include "door/protocol/WDXDoorPingProtocolHandler.h"

#include "platform/core/AssertionHandler.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/BindWeak.h"

using platform::Value;

std::shared_ptr<WDXDoorPingProtocolHandler> WDXDoorPingProtocolHandler::create(
    std::weak_ptr<WDXDoorMessageSender> doorMessageSender,
    const std::shared_ptr<platform::OperationQueue>& operationQueue) {
    if (!PLATFORM_ASSERT_PARAM(!doorMessageSender.expired())) return nullptr;
    if (!PLATFORM_ASSERT_PARAM(operationQueue)) return nullptr;
    return std::make_shared<WDXDoorPingProtocolHandler>(std::move(doorMessageSender), operationQueue);
}

WDXDoorPingProtocolHandler::WDXDoorPingProtocolHandler(std::weak_ptr<WDXDoorMessageSender> sender,
                                                       std::weak_ptr<platform::OperationQueue> operationQueue)
    : doorMessageSender_(std::move(sender)), operationQueue_(std::move(operationQueue)) {}

WDXDoorPingProtocolHandler::~WDXDoorPingProtocolHandler() {
    platform::MutexLock lock(mutex_);
    empty(scheduledPingOperation_);
    empty(waitingForPongOperation_);
}

void WDXDoorPingProtocolHandler::empty(Slot& slot) {
    // Handle 0 means no delay was started. Should a delay already be ending, clearing the slot
    // below still stops it: the callback in arm no longer finds its own operation there and
    // returns.
    if (slot.clock && slot.delay) slot.clock->cancel(slot.delay);
    slot = Slot{};
}

void WDXDoorPingProtocolHandler::arm(Slot WDXDoorPingProtocolHandler::*slotMember,
                                     std::shared_ptr<platform::Operation> operation, double seconds) {
    Slot& slot = this->*slotMember;
    empty(slot);
    auto queue = operationQueue_.lock();
    if (!queue) return;
    slot.operation = operation;
    slot.clock = queue->clock();
    std::weak_ptr<WDXDoorPingProtocolHandler> weak = weak_from_this();
    // The callback keeps the operation alive, so no newer operation can share its address and pass
    // the comparison by chance. The slot travels as a member pointer and is resolved only once the
    // handler is known to exist.
    slot.delay = slot.clock->scheduleAfter(seconds, [weak, slotMember, operation] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<platform::OperationQueue> target;
        {
            platform::MutexLock lock(self->mutex_);
            Slot& current = (*self).*slotMember;
            if (current.operation != operation) return;  // emptied or re-armed meanwhile
            // Emptied before the operation is queued: from here on isPingArmed is false and
            // packets no longer move this ping's due time.
            current = Slot{};
            target = self->operationQueue_.lock();
        }
        if (target) target->addOperation(operation);
    });
}

std::shared_ptr<platform::Operation> WDXDoorPingProtocolHandler::createPingOperation() {
    return std::make_shared<platform::Operation>(
        platform::bindWeak(weak_from_this(), [](WDXDoorPingProtocolHandler& self) { self.sendPing(); }));
}

std::shared_ptr<platform::Operation> WDXDoorPingProtocolHandler::createDuePingOperation() {
    return std::make_shared<platform::Operation>(
        platform::bindWeak(weak_from_this(), [](WDXDoorPingProtocolHandler& self) { self.sendPingWhenDue(); }));
}

std::shared_ptr<platform::Operation> WDXDoorPingProtocolHandler::createPongOperation() {
    return std::make_shared<platform::Operation>(platform::bindWeak(
        weak_from_this(), [](WDXDoorPingProtocolHandler& self) { self.notifyDelegateOfDidNotReceivePong(); }));
}

void WDXDoorPingProtocolHandler::addPingOperationToQueue(double seconds) {
    arm(&WDXDoorPingProtocolHandler::scheduledPingOperation_, createDuePingOperation(), seconds);
    // If the queue is gone, arm leaves the slot empty and there is no clock to take a due time
    // from.
    if (scheduledPingOperation_.clock)
        pingDue_ = scheduledPingOperation_.clock->monotonicNow() + platform::Clock::toDuration(seconds);
}

void WDXDoorPingProtocolHandler::addPongOperationToQueue(double seconds) {
    arm(&WDXDoorPingProtocolHandler::waitingForPongOperation_, createPongOperation(), seconds);
}

void WDXDoorPingProtocolHandler::cleanupPingOperation() { empty(scheduledPingOperation_); }

void WDXDoorPingProtocolHandler::cleanupPongOperation() { empty(waitingForPongOperation_); }

void WDXDoorPingProtocolHandler::startPinging() {
    {
        platform::MutexLock lock(mutex_);
        cleanupPingOperation();
        pinging_ = true;
    }
    scheduleNextPingNow();
}

void WDXDoorPingProtocolHandler::stopPinging() {
    platform::MutexLock lock(mutex_);
    cleanupPingOperation();
    // The flag covers what emptying the slot cannot reach: a due ping already handed to the queue,
    // which sendPingWhenDue then drops.
    pinging_ = false;
}

void WDXDoorPingProtocolHandler::cancelPongTimeout() {
    platform::MutexLock lock(mutex_);
    cleanupPongOperation();
}

void WDXDoorPingProtocolHandler::scheduleNextPingNow() {
    if (auto queue = operationQueue_.lock()) queue->addOperation(createPingOperation());
}

void WDXDoorPingProtocolHandler::waitForPong() { addPongOperationToQueue(pongTimeout_.get()); }

void WDXDoorPingProtocolHandler::scheduleNextPingLater() { addPingOperationToQueue(timeIntervalBetweenPings_.get()); }

void WDXDoorPingProtocolHandler::sendPing() {
    auto sender = doorMessageSender_.lock();
    // With the sender gone nothing is armed, so the chain of pings ends here until startPinging is
    // called again.
    if (!sender) return;
    {
        // Armed before the write, so that an answer can never overtake its time-out.
        platform::MutexLock lock(mutex_);
        waitForPong();
        scheduleNextPingLater();
    }
    sender->sendMessage(Value(platform::Dictionary{{"type", Value("ping")}}));
}

void WDXDoorPingProtocolHandler::sendPingWhenDue() {
    {
        platform::MutexLock lock(mutex_);
        if (!pinging_) return;
        auto queue = operationQueue_.lock();
        if (!queue) return;
        auto now = queue->clock()->monotonicNow();
        // With the 15 s interval, a ping at 0 s is followed by one due at 15 s; a packet at 6 s
        // moves that to 21 s. The delay still ends at 15 s, finds 6 s left and is armed again for
        // those.
        if (now < pingDue_) {
            // Traffic came after the delay was armed: wait for the rest.
            double rest = std::chrono::duration<double>(pingDue_ - now).count();
            arm(&WDXDoorPingProtocolHandler::scheduledPingOperation_, createDuePingOperation(), rest);
            return;
        }
    }
    sendPing();
}

// Reporting a missed pong does not end the pinging: the slot of the next ping is left as it is.
void WDXDoorPingProtocolHandler::notifyDelegateOfDidNotReceivePong() {
    if (auto delegate = delegate_.lock()) delegate->pingProtocolHandlerDidNotReceivePong(*this);
}

bool WDXDoorPingProtocolHandler::willListenToManager(WDXDoorMessageManager&, const Value&) { return true; }

void WDXDoorPingProtocolHandler::processManager(WDXDoorMessageManager&, const Value& packet) {
    platform::MutexLock lock(mutex_);
    const std::string* type = packet["type"].asString();
    if (type && *type == "pong") cleanupPongOperation();
    // Traffic postpones a waiting ping to a full interval after this packet:
    // the new time is only noted here, and the armed delay, when it ends,
    // waits for the rest (no clock work per packet).
    if (scheduledPingOperation_.operation && scheduledPingOperation_.clock)
        pingDue_ = scheduledPingOperation_.clock->monotonicNow() +
                   platform::Clock::toDuration(timeIntervalBetweenPings_.get());
}

double WDXDoorPingProtocolHandler::timeIntervalBetweenPings() const { return timeIntervalBetweenPings_.get(); }

// The new value is read at the next arming or packet. A delay already armed keeps its length, so a
// shorter interval does not bring that ping forward.
void WDXDoorPingProtocolHandler::setTimeIntervalBetweenPings(double seconds) { timeIntervalBetweenPings_.set(seconds); }

double WDXDoorPingProtocolHandler::pongTimeout() const { return pongTimeout_.get(); }

// Keep this below the ping interval. Arming replaces the older time-out, so on a silent connection
// with 20 s against 15 s, each ping would restart the wait before it could end.
void WDXDoorPingProtocolHandler::setPongTimeout(double seconds) { pongTimeout_.set(seconds); }

bool WDXDoorPingProtocolHandler::isPingArmed() const {
    platform::MutexLock lock(mutex_);
    return scheduledPingOperation_.operation != nullptr;
}

bool WDXDoorPingProtocolHandler::isWaitingForPong() const {
    platform::MutexLock lock(mutex_);
    return waitingForPongOperation_.operation != nullptr;
}
