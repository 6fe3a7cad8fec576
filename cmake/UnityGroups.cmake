# Sources that compile together, one translation unit per group (a unity build): the headers
# and engine templates they share are parsed and generated once per group instead of once per
# file, which is most of a test program's build. Files of a group share their file-local names, so a group
# holds only files whose helpers and constants (kFile, Bytes, text, ...) do not clash. A file
# in no group compiles on its own, so a new file needs no entry here. The first file names
# the group.

# Test programs, paths relative to test/.
set(TARVO_TEST_GROUPS
  "domains/creators_test.cpp
   domains/safe_ref_test.cpp
   domains/time_test.cpp"
  "domains/domain_reference_test.cpp
   domains/integers_test.cpp"
  "eval/call_context_test.cpp
   eval/crypto_element_stream_test.cpp
   eval/data_element_stream_test.cpp
   eval/data_element_test.cpp"
  "general/bip32_test.cpp
   general/bip39_test.cpp
   general/ethereum_crypto_test.cpp"
  "general/crypto_hash_test.cpp
   general/crypto_rsa_test.cpp
   general/error_stack_test.cpp
   general/function_test.cpp
   general/hash_calculator_test.cpp
   general/keccak_test.cpp
   general/merkle_set_string_test.cpp
   general/merkle_set_test.cpp
   general/merkle_unit_stream_test.cpp
   general/sha256_test.cpp"
  "general/crypto_shamir_test.cpp
   general/source_location_test.cpp"
  "general/engine_locations_test.cpp
   general/evaluation_regime_test.cpp
   general/hex_test.cpp
   general/log_accumulator_test.cpp
   general/merkle_set_blinded_test.cpp
   general/string_merkle_set_stream_test.cpp"
  "general/member_pack_test.cpp
   general/string_literal_test.cpp"
  "general/message_arguments_test.cpp
   general/tidbit_vector_test.cpp"
  "general/source_location_stream_test.cpp
   general/tidbit_vector_stream_test.cpp"
  "general/containers/file_system_path_test.cpp
   general/containers/tarvo_heap_array_impl_test.cpp"
  "general/containers/red_black_tree_impl_test.cpp
   general/containers/refcounted_test.cpp
   general/containers/tarvo_allocator_test.cpp
   general/containers/tarvo_integer_impl_test.cpp
   general/containers/tarvo_istream_test.cpp
   general/containers/tarvo_map_impl_test.cpp
   general/containers/tarvo_ostream_fixed_test.cpp
   general/containers/tarvo_string_impl_test.cpp"
  "general/containers/tarvo_array_impl_test.cpp
   general/containers/tarvo_to_string_test.cpp"
  "general/containers/tarvo_bigint_test.cpp
   general/containers/tarvo_integer_arithmetic_test.cpp
   general/containers/tarvo_utf8string_test.cpp
   general/containers/tarvo_vector_impl_test.cpp"
  "general/serialization/format_examples_test.cpp
   general/serialization/s_selector_test.cpp"
  "general/serialization/s_binary_data_test.cpp
   general/serialization/s_core_safebinary_test.cpp"
  "general/serialization/s_container_stream_test.cpp
   general/serialization/s_fixed_length_integer_test.cpp
   general/serialization/s_hash_code_stream_test.cpp
   general/serialization/s_streamer_test.cpp"
  "general/serialization/s_core_hashing_test.cpp
   general/serialization/s_generic_stream_reader_test.cpp"
  "general/serialization/s_core_test.cpp
   general/serialization/s_utf8_stream_test.cpp"
)

# Test files that need a process of their own: they fix the process-wide test mode when the
# program starts, which no other test in the same program may have set otherwise; or they
# are built optimised (TARVO_TEST_OPTIMISED), where the unoptimised copies of the engine's
# templates from other files must not take the place of theirs at the link. Each becomes a
# program named after the file.
set(TARVO_TEST_OWN_PROGRAM
  eval/packet_test_mode_test.cpp
  eval/tarvo_wrap_test.cpp
  eval/tarvo_wrap_threads_test.cpp
  eval/kept_state_test.cpp
  eval/nested_test_mode_test.cpp
  eval/packet_writer_limit_test.cpp
  eval/stack_need_test.cpp
)

# Test programs built at -O1 in the release build (the others at -O0): the million-entry
# writer tests, which spend their time in the tree's templates (twice as long unoptimised),
# and the stack-need test, which measures the frames of optimised code.
set(TARVO_TEST_OPTIMISED packet_writer_limit_test stack_need_test)
