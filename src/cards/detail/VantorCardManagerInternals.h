// VantorCardManagerInternals: the parts a card manager is built from, for the
// library's own tests and benchmarks. Not part of the installed headers.
#pragma once

#include <memory>

#include "cards/VantorCardManager.h"
#include "cards/detail/CardClient.h"
#include "cards/detail/PersistedSdkAuthManager.h"
#include "cards/detail/VantorCardAuthStore.h"
#include "cards/detail/WriteBehindAuthStore.h"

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
    static VantorCardPtr decryptedCard(const GetCardResponse& response, const ORVOECKeyPair& keyPair) {
        return VantorCardManager::getDecryptedCardFromResponse(response, keyPair);
    }
};
