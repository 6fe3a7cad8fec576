#pragma once
// The numbering of the built-in functions: one list per collection, in index order. The
// pairs are stored in every unit, packet and value byte form: append, never reorder.
// Collection 8 is free.

#define TARVO_COLLECTION_0(X)                                                                              \
  X(_abort) X(_assert) X(_get_container_id) X(_get_state_id) X(_location) X(_exit) X(_write)             \
  X(_new_safe_ref) X(_root_hash) X(_value_hash_tree) X(_reg_match) X(_get_bit) X(_last_error)            \
  X(_stream_annotations) X(_has) X(_is_test_mode) X(_validate_global_id_string) X(_get_code_id)          \
  X(_get_platform_type_id) X(_get_nitro_platform_type_id) X(_get_wasm_platform_type_id)                  \
  X(_get_native_platform_type_id) X(_resolve_file_path) X(_get_hash_code_metadata) X(_value_id_custom)   \
  X(_value_id) X(_e_print) X(_print) X(_abort_transaction) X(_abort_transaction_provisional)             \
  X(_meta_stage_error) X(_typeof) X(_code_str) X(_count) X(_new_id) X(_random_integer)

#define TARVO_COLLECTION_1(X) X(_return)

#define TARVO_COLLECTION_2(X)                                                                              \
  X(_parse_time) X(_time_from_seconds_and_nanoseconds_since_epoch) X(_substract_seconds)                 \
  X(_substract_additional_nanoseconds) X(_get_year) X(_get_month) X(_get_day_of_year)                    \
  X(_get_day_of_month) X(_get_day_of_week) X(_get_hours) X(_get_minutes) X(_get_seconds)                 \
  X(_get_nanoseconds) X(_get_seconds_since_epoch)

#define TARVO_COLLECTION_3(X)                                                                              \
  X(_byte_to_hex) X(_hex_string_to_binary) X(_hex_string_from_binary) X(_string_to_binary)               \
  X(_binary_as_ascii_string) X(_hash_code_to_binary) X(_binary_to_hash_code) X(_number_to_binary)        \
  X(_binary_to_number) X(_binary_to_base58) X(_binary_from_base58) X(_is_base58)                         \
  X(_safe_binary_from_base58)

#define TARVO_COLLECTION_4(X) X(_binary_slice) X(_binlen) X(_examine_binary)

#define TARVO_COLLECTION_5(X)                                                                              \
  X(_str) X(_str_is_number) X(_str_to_number) X(_str_from_number) X(_substr) X(_str_find) X(_str_left)   \
  X(_str_right) X(_str_trim_left) X(_str_trim_right) X(_str_trim) X(_str_to_lower) X(_str_split)         \
  X(_str_cut) X(_strlen)

#define TARVO_COLLECTION_6(X)                                                                              \
  X(_eth_public_from_private) X(_eth_address_from_public) X(_eth_seed_from_mnemonic)                     \
  X(_eth_seed_from_mnemonic_with_passphrase) X(_eth_generate_mnemonic)                                   \
  X(_eth_generate_mnemonic_from_entropy) X(_eth_extended_root_key_from_seed)                             \
  X(_eth_extract_private_from_extended) X(_eth_extract_public_from_extended)                             \
  X(_eth_extended_public_from_extended_private) X(_eth_derive_private_key) X(_eth_derive_public_key)     \
  X(_eth_hardened) X(_eth_sign) X(_eth_parse_signature) X(_eth_validate_and_parse_signature)             \
  X(_rlp_decode) X(_eth_compress_public) X(_eth_decompress_public)

#define TARVO_COLLECTION_7(X) X(_read_or_abort) X(_read)

#define TARVO_COLLECTION_9(X)                                                                              \
  X(_to_json) X(_to_json_with_limits) X(_to_json_or_abort) X(_from_json) X(_from_json_with_limits)       \
  X(_from_json_or_abort)

#define TARVO_COLLECTION_10(X)                                                                             \
  X(_ecc_c25519_sign) X(_ecc_c25519_verify) X(_ecc_c25519_create_key) X(_generate_totp_key)              \
  X(_generate_totp_code) X(_rsa_generate_cipher_params) X(_rsa_create_key_by_params) X(_rsa_encrypt)     \
  X(_rsa_decrypt) X(_rsa_create_key) X(_rsa1024_generate_cipher_params) X(_rsa1024_create_key_by_params) \
  X(_rsa1024_encrypt) X(_rsa1024_decrypt) X(_rsa1024_create_key) X(_rsa2048_generate_cipher_params)      \
  X(_rsa2048_create_key_by_params) X(_rsa2048_encrypt) X(_rsa2048_decrypt) X(_rsa2048_create_key)        \
  X(_rsa4096_generate_cipher_params) X(_rsa4096_create_key_by_params) X(_rsa4096_encrypt)                \
  X(_rsa4096_decrypt) X(_rsa4096_create_key) X(_shamir_generate_shares) X(_shamir_reconstruct_secret)

#define TARVO_COLLECTION_11(X) X(_construct_blinded_dictionary) X(_construct_blinded_dictionary_custom)

#define TARVO_COLLECTION_12(X)                                                                             \
  X(_crypto_get_scheme_id) X(_crypto_construct_signing_keypair) X(_crypto_construct_encryption_keypair)  \
  X(_crypto_construct_encryption_keypair_from_seed) X(_crypto_default_scheme_id)                         \
  X(_crypto_scheme_id_valid_range) X(_crypto_sign_hash) X(_crypto_verify_hash_signature)                 \
  X(_crypto_encrypt_message) X(_crypto_decrypt_message) X(_crypto_get_key_id)                            \
  X(_crypto_get_key_id_target) X(_crypto_element_validate) X(_crypto_validate_kind)                      \
  X(_crypto_get_element_kind)

#define TARVO_COLLECTION_13(X) X(_set_default_hash_type)

#define TARVO_COLLECTION_14(X)                                                                             \
  X(_crypto_keccak256) X(_crypto_sha256) X(_crypto_sha256d) X(_crypto_ripemd160) X(_crypto_hash160)      \
  X(_crypto_hmac_sha256) X(_crypto_hmac_sha512)

#define TARVO_COLLECTION_15(X)                                                                             \
  X(_utf8_from_str) X(_utf8_to_str) X(_utf8_from_binary) X(_utf8_to_binary) X(_utf8_find)                \
  X(_utf8_normalize) X(_utf8_to_lower) X(_utf8_to_upper) X(_utf8_length) X(_utf8_substring)

#define TARVO_COLLECTION_16(X)                                                                             \
  X(_base58_encode) X(_base58_decode) X(_base58check_encode) X(_base58check_decode) X(_rlp_encode)       \
  X(_bech32_encode) X(_bech32_decode) X(_bech32m_encode) X(_bech32m_decode)

#define TARVO_COLLECTION_17(X)                                                                             \
  X(_crypto_secp256k1_sign_recoverable) X(_crypto_secp256k1_ecrecover) X(_crypto_secp256k1_verify)
