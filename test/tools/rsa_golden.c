/* Golden RSA moduli and totients straight from GMP, for the engine's RSA tests.
 * For each key size and seed: GMP's default generator seeded with the seed; repeat
 * p = nextprime(urandomb(bits/2)), q = the same, n = p q until n has bits/4 hex digits and
 * p != q; phi = (p-1)(q-1). Prints one line per case: bits, seed, n, phi (hex).
 * Build: cc -O2 rsa_golden.c -lgmp -o rsa_golden */
#include <gmp.h>
#include <stdio.h>

static void golden(unsigned bits, const char* seedHex) {
  mpz_t seed, p, q, n, phi;
  gmp_randstate_t state;
  mpz_inits(seed, p, q, n, phi, NULL);
  mpz_set_str(seed, seedHex, 16);
  gmp_randinit_default(state);
  gmp_randseed(state, seed);
  for (;;) {
    mpz_urandomb(p, state, bits / 2);
    mpz_nextprime(p, p);
    mpz_urandomb(q, state, bits / 2);
    mpz_nextprime(q, q);
    mpz_mul(n, p, q);
    if (mpz_sizeinbase(n, 16) == bits / 4 && mpz_cmp(p, q) != 0) break;
  }
  mpz_sub_ui(p, p, 1);
  mpz_sub_ui(q, q, 1);
  mpz_mul(phi, p, q);
  gmp_printf("%u %s %Zx %Zx\n", bits, seedHex, n, phi);
  gmp_randclear(state);
  mpz_clears(seed, p, q, n, phi, NULL);
}

int main(void) {
  static const char* seeds[] = {"0", "2a", "0102030405060708090a0b0c0d0e0f"};
  static const unsigned sizes[] = {512, 1024, 2048, 4096};
  printf("# GMP %s\n", gmp_version);
  for (int s = 0; s < 4; ++s)
    for (int i = 0; i < 3; ++i) golden(sizes[s], seeds[i]);
  return 0;
}
