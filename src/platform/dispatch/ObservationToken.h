// ObservationToken: ends an observation (of a notification, an observable
// value) when it is destroyed or reset. Move-only; release() keeps the
// observation running without the token.
#pragma once

#include <functional>
#include <utility>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

namespace platform {

class ObservationToken {
public:
    ObservationToken() = default;
    explicit ObservationToken(std::function<void()> remove) : remove_(std::move(remove)) {}
    ~ObservationToken() { reset(); }
    ObservationToken(ObservationToken&& other) noexcept : remove_(std::exchange(other.remove_, nullptr)) {}
    ObservationToken& operator=(ObservationToken&& other) noexcept {
        if (this != &other) {
            reset();
            remove_ = std::exchange(other.remove_, nullptr);
        }
        return *this;
    }
    ObservationToken(const ObservationToken&) = delete;
    ObservationToken& operator=(const ObservationToken&) = delete;

    // Ends the observation now; no callback starts after this returns.
    void reset() {
        if (auto remove = std::exchange(remove_, nullptr)) remove();
    }
    // Forgets the observation without ending it.
    void release() { remove_ = nullptr; }
    bool isActive() const { return static_cast<bool>(remove_); }

private:
    std::function<void()> remove_;
};

}  // namespace platform

CARDSERVICES_API_END
