// VantorCardManagerInternals: the parts a card manager is built from, for the
// library's own tests and benchmarks. Not part of the installed headers.
#pragma once

#include <memory>

#include "cards/VantorCardManager.h"
#include "cards/detail/CardClient.h"
#include "cards/detail/PersistedSdkAuthManager.h"
#include "cards/detail/RequestKeyPair.h"
#include "cards/detail/VantorCardAuthStore.h"
#include "cards/detail/WriteBehindAuthStore.h"
#include "platform/dispatch/SerialQueue.h"

namespace cards::detail {

struct VantorCardManagerInternals {
    static const std::shared_ptr<PersistedSdkAuthManager>& authManager(const VantorCardManager& manager) {
        return manager.authManager_;
    }
    static const std::shared_ptr<CardClient>& cardClient(const VantorCardManager& manager) {
        return manager.cardClient_;
    }
    static const std::shared_ptr<VantorCardAuthStore>& authStore(const VantorCardManager& manager) {
        return manager.authStore_;
    }
    // Waits until the session record's writes so far have reached the keychain.
    static void waitForSessionWrites(const VantorCardManager& manager) {
        if (auto store = std::dynamic_pointer_cast<WriteBehindAuthStore>(manager.authManager_->authStore()))
            store->flush();
    }
    // The key pair made for the next request, once the manager's queue has made it.
    static std::weak_ptr<const RequestKeyPair> preparedRequestKeyPair(const VantorCardManager& manager) {
        manager.queue_->sync([] {});
        return manager.requestKeys_->prepared();
    }
    static const std::shared_ptr<PreparedRequestKeyPair>& requestKeys(const VantorCardManager& manager) {
        return manager.requestKeys_;
    }
    static VantorCardPtr decryptedCard(const GetCardResponse& response, const ORVOECKeyPair& keyPair) {
        return VantorCardManager::getDecryptedCardFromResponse(response, keyPair);
    }
    static VantorCardPtr decryptedCard(const GetCardResponse& response, const RequestKeyPair& keyPair) {
        return VantorCardManager::getDecryptedCardFromResponse(response, keyPair);
    }
};

}  // namespace cards::detail
