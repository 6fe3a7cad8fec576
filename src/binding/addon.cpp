// Registration of the tarvo_js module with Node.js: Node-API version 8, then the unit
// class, the environment functions, the packet-context class and the value class.
#include <napi.h>

#include "binding/tarvo_js.h"

namespace {

Napi::Object InitAll(Napi::Env env, Napi::Object exports) {
  tarvo_js::claimEnvironment(env);
  exports = TarvoEvaluationUnit::Init(env, exports);
  exports = TarvoEnvironment::Init(env, exports);
  exports = TarvoPacketContext::Init(env, exports);
  return TarvoValue::Init(env, exports);
}

}  // namespace

NODE_API_MODULE(tarvo_js, InitAll)
