// WDXDoorPingProtocolHandler: the Door keep-alive. It sends "ping" 15 s after
// the last packet received (at once when pinging starts) and reports a
// missed pong when no "pong" comes within 10 s of a ping.
//
// It owns two slots, each holding at most one armed operation: the next
// ping and the pong time-out. Arming starts a one-shot delay on the
// connection queue's clock; when the delay ends and the same operation is
// still in its slot, the operation goes to the connection queue and the slot
// empties. Every incoming packet postpones a waiting ping (it moves the
// ping's due time; the armed delay, when it ends, waits for the rest); only
// "pong" empties the time-out slot. Operations hold the handler weakly. Slots are guarded by
// a lock because delays end on the clock's thread.
#pragma once

#include <memory>
#include <mutex>

#include "CardServicesExport.h"
#include "door/protocol/WDXDoorMessageListener.h"
#include "door/protocol/WDXDoorMessageSender.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Operation.h"
#include "platform/dispatch/OperationQueue.h"

CARDSERVICES_API_BEGIN

class WDXDoorPingProtocolHandler;

class WDXDoorPingProtocolHandlerDelegate {
public:
    virtual ~WDXDoorPingProtocolHandlerDelegate() = default;
    // Optional: a ping went unanswered.
    virtual void pingProtocolHandlerDidNotReceivePong(WDXDoorPingProtocolHandler&) {}
};

class WDXDoorPingProtocolHandler : public WDXDoorMessageListener,
                                   public std::enable_shared_from_this<WDXDoorPingProtocolHandler> {
public:
    // Both arguments are required (precondition failure and nullptr otherwise).
    static std::shared_ptr<WDXDoorPingProtocolHandler> create(
        std::weak_ptr<WDXDoorMessageSender> doorMessageSender,
        const std::shared_ptr<platform::OperationQueue>& operationQueue);
    ~WDXDoorPingProtocolHandler() override;

    // Sends a ping as soon as the queue runs it and keeps pinging.
    void startPinging();
    // Empties the ping slot; an armed pong time-out may still fire.
    void stopPinging();
    // Empties the pong time-out slot (the connection the ping went out on is gone).
    void cancelPongTimeout();

    // WDXDoorMessageListener: every packet is wanted.
    bool willListenToManager(WDXDoorMessageManager& manager, const platform::Value& packet) override;
    void processManager(WDXDoorMessageManager& manager, const platform::Value& packet) override;

    std::shared_ptr<WDXDoorPingProtocolHandlerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WDXDoorPingProtocolHandlerDelegate> delegate) { delegate_ = std::move(delegate); }
    double timeIntervalBetweenPings() const;
    void setTimeIntervalBetweenPings(double seconds);
    double pongTimeout() const;
    void setPongTimeout(double seconds);
    // Whether a ping or a pong time-out is armed (for observers and tests).
    bool isPingArmed() const;
    bool isWaitingForPong() const;

    WDXDoorPingProtocolHandler(std::weak_ptr<WDXDoorMessageSender> sender,
                               std::weak_ptr<platform::OperationQueue> operationQueue);

private:
    struct Slot {
        std::shared_ptr<platform::Operation> operation;
        platform::Clock::Handle delay = 0;
        std::shared_ptr<platform::Clock> clock;
    };

    void sendPing();
    void waitForPong() CS_REQUIRES(mutex_);
    void scheduleNextPingLater() CS_REQUIRES(mutex_);
    void scheduleNextPingNow();
    std::shared_ptr<platform::Operation> createPingOperation();
    // The armed ping: sends it when its time has come, or waits for the rest
    // when traffic postponed it meanwhile.
    std::shared_ptr<platform::Operation> createDuePingOperation();
    void sendPingWhenDue();
    std::shared_ptr<platform::Operation> createPongOperation();
    void addPingOperationToQueue(double seconds) CS_REQUIRES(mutex_);
    void addPongOperationToQueue(double seconds) CS_REQUIRES(mutex_);
    void cleanupPingOperation() CS_REQUIRES(mutex_);
    void cleanupPongOperation() CS_REQUIRES(mutex_);
    void notifyDelegateOfDidNotReceivePong();

    // Stores the operation in the slot (ending whatever was armed there) and
    // starts its delay. Called with the lock held.
    void arm(Slot WDXDoorPingProtocolHandler::*slot, std::shared_ptr<platform::Operation> operation, double seconds)
        CS_REQUIRES(mutex_);
    // Empties the slot. Called with the lock held.
    static void empty(Slot& slot);

    std::weak_ptr<WDXDoorPingProtocolHandlerDelegate> delegate_;
    std::weak_ptr<WDXDoorMessageSender> doorMessageSender_;
    std::weak_ptr<platform::OperationQueue> operationQueue_;
    mutable platform::Mutex mutex_;
    Slot scheduledPingOperation_ CS_GUARDED_BY(mutex_);
    Slot waitingForPongOperation_ CS_GUARDED_BY(mutex_);
    platform::Clock::TimePoint pingDue_ CS_GUARDED_BY(mutex_){};
    bool pinging_ CS_GUARDED_BY(mutex_) = false;
    platform::Synchronized<double> timeIntervalBetweenPings_{15.0};
    platform::Synchronized<double> pongTimeout_{10.0};
};

CARDSERVICES_API_END
