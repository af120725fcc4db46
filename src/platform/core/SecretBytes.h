// SecretBytes: a buffer for key material and other secret bytes. It owns its
// one allocation and overwrites it (in a way the compiler may not drop)
// whenever the bytes are released: on destruction, on assignment, on clear()
// and when a resize moves them. Copies are separate buffers, each wiped on
// its own. Code that copies secrets keeps them in this type rather than in
// plain Bytes, and passes bytes() where an interface reads const Bytes&.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

// Overwrites the bytes with zeros; never optimised away.
void secureWipe(void* data, std::size_t size) noexcept;
inline void secureWipe(Bytes& bytes) noexcept { secureWipe(bytes.data(), bytes.size()); }

class SecretBytes {
public:
    SecretBytes() = default;
    // `size` zero bytes, to be filled through data().
    explicit SecretBytes(std::size_t size) : bytes_(size, 0) {}
    // Takes the buffer over in place: pass it with std::move so that no other
    // copy stays behind (a copied argument leaves its source to the caller).
    explicit SecretBytes(Bytes&& bytes) noexcept : bytes_(std::move(bytes)) {}
    SecretBytes(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
    SecretBytes(std::initializer_list<std::uint8_t> bytes) : bytes_(bytes) {}
    // A copy of bytes that the caller keeps (and wipes) itself.
    static SecretBytes copyOf(const Bytes& bytes) { return SecretBytes(bytes.data(), bytes.size()); }

    SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecretBytes& operator=(const SecretBytes& other) {
        if (this != &other) {
            clear();
            bytes_ = other.bytes_;
        }
        return *this;
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            clear();
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }
    ~SecretBytes() { secureWipe(bytes_.data(), bytes_.capacity()); }

    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint8_t* data() { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
    const std::uint8_t* begin() const { return bytes_.data(); }
    const std::uint8_t* end() const { return bytes_.data() + bytes_.size(); }

    // The bytes, for interfaces that read them; never copy them into plain Bytes that outlive the call.
    const Bytes& bytes() const { return bytes_; }

    // Wipes and releases the bytes.
    void clear() noexcept {
        secureWipe(bytes_.data(), bytes_.capacity());
        bytes_.clear();
        bytes_.shrink_to_fit();
    }
    // Grows or shrinks to `size` (new bytes zero); the old buffer is wiped when the bytes move.
    void resize(std::size_t size);

    // Equal length and bytes, compared in constant time for equal lengths.
    bool operator==(const SecretBytes& other) const;
    bool equals(const Bytes& other) const;

private:
    Bytes bytes_;
};

}  // namespace platform

CARDSERVICES_API_END
