// Registration of the tarvo_js module with Node.js.
#include <napi.h>

namespace {

Napi::Object Init(Napi::Env /*env*/, Napi::Object exports) {
  return exports;
}

}  // namespace

NODE_API_MODULE(tarvo_js, Init)
