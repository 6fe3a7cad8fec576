#pragma once
// The one crypto scheme: id 1, tag "SX1", on libsodium. Ed25519 signatures over the 32
// bytes of a content hash; public-key box encryption (X25519, XSalsa20-Poly1305) of the
// message padded to 32-byte blocks (ISO/IEC 7816-4), with a 24-byte nonce
//   BLAKE2b-192(key = sender's box secret key,
//               "tarvo-box-nonce-v1" || 24 bytes of the packet's stream || recipient's public key || message)
// so that neither a replayed stream nor the packet's bytes give away or repeat a nonce
// across different messages, while the same state and inputs give the same element.
//
// The operations are CryptoSchemeBase's (crypto_element.h), where they are described.

#include "eval/crypto_element.h"

class CryptoScheme_Sodium_X1 final : public CryptoSchemeBase {
 public:
  static constexpr unsigned short kId = 1;

  CryptoScheme_Sodium_X1() : CryptoSchemeBase(kId) {}

  String humanReadableTag() const override;
  CryptoElement* Construct(CE_Kind kind, unsigned int length) override;
  CryptoElement* ConstructVariable(CE_Kind kind, unsigned int length) override;
  void createSigningKeyPair(PacketRandomness& packet, ElementHandle& publicKey, ElementHandle& secretKey) override;
  void createSigningKeyPair(const Bytes& seed, ElementHandle& publicKey, ElementHandle& secretKey) override;
  void createEncryptKeyPair(PacketRandomness& packet, ElementHandle& publicKey, ElementHandle& secretKey) override;
  void createEncryptKeyPair(const Bytes& seed, ElementHandle& publicKey, ElementHandle& secretKey) override;
  ElementHandle signDigest(const ElementHandle& secretKey, const HashCode& digest) override;
  bool verifyDigestSignature(const ElementHandle& publicKey, const ElementHandle& signature,
                             const HashCode& digest) override;
  ElementHandle encryptData(PacketRandomness& packet, const Bytes& message, const ElementHandle& senderSecretKey,
                            const ElementHandle& recipientPublicKey) override;
  Bytes decryptData(const ElementHandle& encrypted, const ElementHandle& recipientSecretKey,
                    const ElementHandle& senderPublicKey) override;
  Bytes keyID(const ElementHandle& element, int selector) override;

  // The nonce of a box from the sender's box secret key (32 bytes), the drawn bytes, the
  // recipient's public key and the message. Exposed for tests and benchmarks.
  static void deriveNonce(unsigned char nonce[24], const unsigned char* senderSecret, const unsigned char drawn[24],
                          const unsigned char* recipientPublic, const unsigned char* message, uint64_t length);

 private:
  // The seed form shared by both pair kinds.
  template <typename Pub, typename Sec>
  void createPair(const Bytes& seed, ElementHandle& publicKey, ElementHandle& secretKey, bool signing);
  // The packet forms: a seed drawn with useEntropy, then the seed form.
  void pairFromPacket(PacketRandomness& packet, ElementHandle& publicKey, ElementHandle& secretKey, bool signing);
};
