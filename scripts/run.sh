#!/usr/bin/env bash
# One entry point for every way of building and checking the engine.
#   scripts/run.sh demo      install what is missing, build, run the demonstration
#   scripts/run.sh test      install what is missing, build, run every C++ and JavaScript test
#   scripts/run.sh sanitize  C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   scripts/run.sh sanitize-js  the JavaScript tests against an add-on built with both
#   scripts/run.sh fuzz [s]  each fuzz target for s seconds (default 10)
#   scripts/run.sh bench     build and run the benchmarks
#   scripts/run.sh deps      only install what is missing
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}

APT_PACKAGES=(g++ cmake ninja-build pkg-config libsodium-dev libwolfssl-dev libgmp-dev
              libutf8proc-dev libgtest-dev libgmock-dev libbenchmark-dev libssl-dev clang libclang-rt-14-dev lld
              libsecp256k1-dev)

# The add-on builds against Node.js 20 or later and its headers; say what is missing, in
# one line, before anything is installed or built.
check_node() {
  local get="install Node.js 20 or later with its headers (Debian 12's own nodejs is 18: take the Node.js 20 Linux binaries or a nodejs 20 .deb, both ship include/node/node_api.h), then run this again"
  if ! command -v node >/dev/null; then
    echo "tarvo: Node.js is missing: $get" >&2
    exit 1
  fi
  local major
  major=$(node -p 'process.versions.node.split(".")[0]')
  if ((major < 20)); then
    echo "tarvo: Node.js $(node --version) is too old: $get" >&2
    exit 1
  fi
  local headers
  headers=$(node -p "require('path').resolve(process.execPath, '../../include/node')")
  if [[ ! -f $headers/node_api.h ]]; then
    echo "tarvo: Node.js $(node --version) has no headers ($headers/node_api.h is missing): $get" >&2
    exit 1
  fi
  command -v npm >/dev/null || { echo "tarvo: npm is missing (it comes with Node.js): $get" >&2; exit 1; }
}

deps() {
  check_node
  local missing=()
  for p in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    echo "  (apt-get update and install: about 2 minutes on a fresh machine, quiet unless it fails)"
    # apt and debconf talk on stderr even when all is well ("debconf: delaying package
    # configuration, since apt-utils is not installed"): keep their output, and show it
    # only when the installation fails.
    local log status=0
    log=$(mktemp)
    { DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
      >"$log" 2>&1 || status=$?
    if ((status)); then
      echo "tarvo: installing Debian packages failed (apt-get exit status $status):" >&2
      grep -v '^debconf: ' "$log" >&2 || true
    fi
    rm -f "$log"
    ((status == 0)) || exit 1
  fi
  # node-addon-api comes pinned from the lock file: install again when the lock changed or
  # what it pins is not there as pinned (a package removed or replaced since).
  local stamp=node_modules/.lock-sha256
  if [[ ! -f $stamp ]] || [[ $(sha256sum <package-lock.json) != "$(cat "$stamp")" ]] || ! installed_as_locked; then
    echo "installing node-addon-api as package-lock.json pins it (npm ci)"
    npm ci --ignore-scripts --no-audit --no-fund --no-update-notifier --loglevel=error >/dev/null
    sha256sum <package-lock.json >"$stamp"
    installed_as_locked || { echo "tarvo: npm ci did not install node-addon-api as package-lock.json pins it" >&2; exit 1; }
  fi
}

# Whether node_modules holds every package of the lock file at its pinned version, and the
# header the add-on's build reads.
installed_as_locked() {
  [[ -f node_modules/node-addon-api/napi.h ]] && node -e '
    const fs = require("fs");
    const lock = JSON.parse(fs.readFileSync("package-lock.json", "utf8"));
    for (const [where, pinned] of Object.entries(lock.packages)) {
      if (where === "") continue;
      let version;
      try { version = JSON.parse(fs.readFileSync(`${where}/package.json`, "utf8")).version; } catch { process.exit(1); }
      if (version !== pinned.version) process.exit(1);
    }'
}

configure_and_build() { # dir, extra cmake args..., then optionally --target names...
  local dir=$1; shift
  local args=() targets=() names=everything
  while (($#)) && [[ $1 != --target ]]; do args+=("$1"); shift; done
  if (($#)); then targets=("$@"); names=${*:2}; fi
  # The configure step is silent and a fresh build takes minutes: say what comes.
  echo "building $names in $dir/ (a fresh build takes several minutes on 2 cores; the compiler's" \
    "progress follows)"
  cmake -S . -B "$dir" -G Ninja "${args[@]}" >/dev/null
  cmake --build "$dir" -j "$JOBS" "${targets[@]}"
}

# Line tables only (-g1): stack traces and profiles keep their lines, and the template-heavy
# tests compile about a fifth faster with objects a third the size.
LINES_ONLY=-g1

build() {
  configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $LINES_ONLY -DNDEBUG" "$@"
}

run_ctest() {
  echo "running the C++ test programs in $1/ (packet_writer_limit_test alone takes 1 to 3 minutes;" \
    "each program's result shows when it ends)"
  ctest --test-dir "$1" --output-on-failure -j "$JOBS"
}

run_js_tests() {
  echo "running the JavaScript tests in test/js/ (a few minutes; the memory tests run the longest)"
  npm test --silent --no-update-notifier
}

# The sanitizer and fuzz passes share one clang build in build-sanitize/: the engine library
# is built once, with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage,
# at -O1 with its debug checks on, for both the tests and the fuzz targets.
sanitized_build() { # targets...
  CC=clang CXX=clang++ configure_and_build build-sanitize -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_CXX_FLAGS_DEBUG=-O1 $LINES_ONLY" -DTARVO_FUZZ=ON \
    -DTARVO_BUILD_ADDON=OFF -DTARVO_BUILD_BENCH=OFF --target "$@"
}

# The add-on under AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize-js/:
# Node.js itself is not instrumented, so the shared ASan run-time (which carries UBSan's)
# is preloaded into it. The suppressions file names the one report from outside our code.
SANITIZE_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
sanitized_addon() {
  CC=clang CXX=clang++ configure_and_build build-sanitize-js -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_CXX_FLAGS_DEBUG=-O1 $LINES_ONLY" "-DCMAKE_C_FLAGS=$SANITIZE_FLAGS" "-DCMAKE_CXX_FLAGS=$SANITIZE_FLAGS" \
    "-DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=address,undefined -shared-libasan" \
    -DTARVO_BUILD_TESTS=OFF -DTARVO_BUILD_BENCH=OFF --target tarvo_js
}

# Sanitized frames are several times larger, and some tests nest to the stream's depth bound
# on the main thread: give it 64 MiB of stack, or as much as the hard limit allows.
raise_stack_limit() {
  local hard
  hard=$(ulimit -Hs)
  if [[ $hard == unlimited ]] || ((hard >= 65536)); then ulimit -s 65536; else ulimit -s "$hard"; fi
}

# Each target from a copy of its seeds in fuzz/corpus/<name>/ (the repository is never
# written), undefined behaviour fatal, large allocations refused; as many at once as there
# are cores. A failing target leaves its log and input in build-sanitize/fuzz-artifacts/,
# and both are printed; every target runs either way.
fuzz_one() { # binary, seconds, artifacts dir; leaves <name>.log and <name>.status
  local f=$1 secs=$2 artifacts=$3 name=${1##*/fuzz_} status=0
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    "$f" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=128 \
    -print_final_stats=0 -artifact_prefix="$artifacts/$name-" "$FUZZ_WORK/$name" \
    >"$artifacts/$name.log" 2>&1 || status=$?
  echo "$status" >"$artifacts/$name.status"
}

fuzz_all() { # seconds
  local secs=$1 artifacts=$ROOT/build-sanitize/fuzz-artifacts failed=() names=() running=0
  rm -rf "$artifacts" && mkdir -p "$artifacts"
  FUZZ_WORK=$(mktemp -d) && trap 'rm -rf "$FUZZ_WORK"' EXIT
  for f in build-sanitize/fuzz_*; do
    # Programs only: CMake leaves a directory beside the target whose precompiled header
    # the others reuse.
    [[ -f $f && -x $f ]] || continue
    local name=${f##*/fuzz_}
    names+=("$name")
    mkdir -p "$FUZZ_WORK/$name"
    [[ -d fuzz/corpus/$name ]] && cp -R "fuzz/corpus/$name/." "$FUZZ_WORK/$name/"
    echo "fuzzing $name for ${secs}s from $(find "$FUZZ_WORK/$name" -type f | wc -l) seeds"
    fuzz_one "$f" "$secs" "$artifacts" &
    if ((++running >= JOBS)); then
      wait -n
      ((running--))
    fi
  done
  wait
  for name in "${names[@]}"; do
    [[ $(cat "$artifacts/$name.status" 2>/dev/null) == 0 ]] && continue
    failed+=("$name")
    echo "---- $name failed; the end of ${artifacts#"$ROOT"/}/$name.log:"
    tail -60 "$artifacts/$name.log"
    for input in "$artifacts/$name"-*; do
      [[ -f $input ]] || continue
      echo "---- ${input#"$ROOT"/} ($(stat -c %s "$input") bytes), hex:"
      head -c 1024 "$input" | od -An -tx1 -v
    done
  done
  if ((${#failed[@]})); then
    echo "${#names[@]} targets, ${secs} s each: ${#failed[@]} failed: ${failed[*]}" >&2
    return 1
  fi
  echo "${#names[@]} targets, ${secs} s each: all clean"
}

case "${1:-test}" in
  deps) deps ;;
  build) deps; build ;;
  demo)
    # Only what the demonstration runs: the demo program and the add-on.
    deps; build --target tarvo_demo tarvo_js
    ./build/tarvo_demo
    node examples/demo.js ;;
  test)
    # Only what the tests run: the C++ test programs and the add-on (not the benchmarks or
    # the C++ demonstration).
    deps; build --target tarvo_tests tarvo_js
    run_ctest build
    run_js_tests ;;
  sanitize)
    deps
    sanitized_build tarvo_tests
    (raise_stack_limit
     ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       run_ctest build-sanitize) ;;
  sanitize-js)
    deps
    sanitized_addon
    # The tests load build/tarvo_js.node next to index.js: they run from a copy of the
    # checkout's JavaScript side whose build/ is the sanitized one. Node's own allocations
    # outlive the process by design: no leak report. Each test file runs in a child of the
    # runner, which inherits the preload. The resident-size bounds (memory*.test.js) mean
    # nothing under the sanitizer's quarantine of freed blocks, and are left out.
    tree=$(mktemp -d) && trap 'rm -rf "$tree"' EXIT
    cp -R index.js index.d.ts package.json README.md examples test "$tree/"
    ln -s "$ROOT/build-sanitize-js" "$tree/build"
    (cd "$tree" && raise_stack_limit &&
     LD_PRELOAD=$(clang -print-file-name=libclang_rt.asan-x86_64.so) \
     ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/scripts/ubsan.supp \
       node --test $(ls test/js/*.test.js | grep -v '/memory')) ;;
  fuzz)
    deps
    secs=${2:-10}
    sanitized_build tarvo_fuzz_targets
    # The facade refuses a thread whose stack is smaller than the sanitized bounds need.
    (raise_stack_limit
     fuzz_all "$secs") ;;
  bench)
    deps; build -DTARVO_BUILD_BENCH=ON
    for b in build/bench_*; do [[ -x $b ]] && "$b" "${@:2}"; done
    # The same trivial requests from JavaScript against the C++ facade.
    node bench/host_transaction.js ;;
  *) echo "usage: $0 demo|test|sanitize|sanitize-js|fuzz [seconds]|bench|deps|build" >&2; exit 2 ;;
esac
