// The twelve exports as a table of function pointers, so the same route code drives the library
// linked into the native bench and the DLL that the Windows bench loads as a caller does.
#ifndef KORVANE_BENCH_KORVANE_API_H
#define KORVANE_BENCH_KORVANE_API_H

#include "korvane/korvane.h"

namespace korvane::bench {

struct KorvaneApi {
  decltype(&::Initialize) Initialize = nullptr;
  decltype(&::Finalize) Finalize = nullptr;
  decltype(&::CreateDriverSetting) CreateDriverSetting = nullptr;
  decltype(&::DeleteDriverSetting) DeleteDriverSetting = nullptr;
  decltype(&::GetValue) GetValue = nullptr;
  decltype(&::SetValue) SetValue = nullptr;
  decltype(&::GetArray) GetArray = nullptr;
  decltype(&::SetArray) SetArray = nullptr;
};

// An engine from Initialize, finalized when this goes.
class Engine {
 public:
  explicit Engine(const KorvaneApi& api);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  KorvaneEngine* Get() const { return m_engine; }

 private:
  const KorvaneApi& m_api;
  KorvaneEngine* m_engine = nullptr;
};

}  // namespace korvane::bench

#endif  // KORVANE_BENCH_KORVANE_API_H
