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

// An error that escapes registration becomes the load's exception; nothing escapes further.
// A worker that is being terminated while it loads the module (refused, since it is not the
// main thread) can take no exception: the throw then fails, and that failure is dropped
// rather than thrown again into the C code that called us, which would end the process.
napi_value Register(napi_env env, napi_value exports) noexcept {
  try {
    return InitAll(Napi::Env(env), Napi::Object(env, exports));
  } catch (const Napi::Error& e) {
    napi_value error = nullptr;
    if (napi_get_reference_value(env, static_cast<napi_ref>(e), &error) == napi_ok && error != nullptr)
      napi_throw(env, error);
  } catch (const std::exception& e) {
    napi_throw_error(env, nullptr, e.what());
  } catch (...) {
    napi_throw_error(env, nullptr, "the tarvo add-on failed to load");
  }
  return nullptr;
}

}  // namespace

NAPI_MODULE(tarvo_js, Register)
