// The twelve exported functions: argument checks, the key as a wide string, and the string
// buffer protocols. Nothing thrown inside the library crosses this boundary: memory exhaustion,
// the only exception the library's code can raise, is reported as failure.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "engine/korvane_engine.h"
#include "korvane/korvane.h"

using korvane::CKorvane;
using korvane::StringBuffer;
using korvane::WideString;

namespace {

CKorvane* Engine(KorvaneEngine* engine) {
  return reinterpret_cast<CKorvane*>(engine);
}

// Runs `body`, turning any exception into `failure`.
template <typename Result, typename Body>
Result Guarded(Result failure, Body body) {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// How many times GetArrayString reads a list for its strings before it gives up on a list that
// changes under every read.
constexpr int kListReads = 4;

bool HasKey(KorvaneEngine* engine, const char16_t* key, uint32_t keyLength) {
  return engine != nullptr && key != nullptr && keyLength != 0;
}

// Copies the text and a terminating NUL into the caller's record when it has room for both;
// `required` is set in any case.
bool Deliver(const WideString& text, StringBuffer& record) {
  record.required = static_cast<uint32_t>(text.size() + 1);
  if (record.buffer == nullptr || record.capacity < record.required) {
    return false;
  }
  std::copy(text.begin(), text.end(), record.buffer);
  record.buffer[text.size()] = u'\0';
  return true;
}

// Reads the list once to count it, then for its strings: each read for the strings asks for as
// many as the read before it counted. When another program changes the list in between, the
// counts differ and the list is read again, at most kListReads times for the strings; a list that
// keeps changing gives false rather than records that miss strings. `listed` is the count of the
// latest read, or 0 after a read that found no list. The records are filled only on success.
bool ReadStringList(CKorvane& korvane, const WideString& name, StringBuffer* records,
                    uint32_t recordCount, uint32_t& listed) {
  if (!korvane.GetArray(name, korvane::kArrayString, nullptr, 0, &listed)) {
    return false;
  }
  for (int stringReads = 0; stringReads < kListReads; ++stringReads) {
    if (records == nullptr || recordCount < listed) {
      return false;
    }
    const uint32_t asked = listed;
    std::vector<WideString> strings(asked);
    if (!korvane.GetArray(name, korvane::kArrayString, strings.data(), asked, &listed)) {
      listed = 0;
      return false;
    }
    if (listed == asked) {
      for (uint32_t i = 0; i < asked; ++i) {
        Deliver(strings[i], records[i]);
      }
      return true;
    }
  }
  return false;
}

}  // namespace

KORVANE_API KorvaneEngine* KORVANE_CALL Initialize(uintptr_t host) {
  if (host == 0) {
    return nullptr;
  }
  return Guarded<KorvaneEngine*>(nullptr, [&] {
    auto engine = std::make_unique<CKorvane>();
    engine->SetHostValue(host);
    return reinterpret_cast<KorvaneEngine*>(engine.release());
  });
}

KORVANE_API void KORVANE_CALL Finalize(KorvaneEngine** engine) {
  if (engine == nullptr || *engine == nullptr) {
    return;
  }
  delete Engine(*engine);
  *engine = nullptr;
}

KORVANE_API int32_t KORVANE_CALL RegisterCallback(KorvaneEngine* engine, void* callback,
                                                  uintptr_t context) {
  if (engine == nullptr) {
    return korvane::kStatusMissingArgument;
  }
  return Engine(engine)->RegisterCallback(callback, context);
}

KORVANE_API int32_t KORVANE_CALL UnregisterCallback(KorvaneEngine* engine) {
  if (engine == nullptr) {
    return korvane::kStatusMissingArgument;
  }
  return Engine(engine)->UnregisterCallback();
}

KORVANE_API bool KORVANE_CALL CreateDriverSetting(KorvaneEngine* engine, void* printer) {
  if (engine == nullptr) {
    return false;
  }
  return Guarded(false, [&] { return Engine(engine)->CreateDriverSetting(printer); });
}

KORVANE_API bool KORVANE_CALL DeleteDriverSetting(KorvaneEngine* engine) {
  if (engine == nullptr) {
    return false;
  }
  Engine(engine)->DeleteDriverSetting();
  return true;
}

KORVANE_API bool KORVANE_CALL GetValue(KorvaneEngine* engine, const char16_t* key,
                                       uint32_t keyLength, uint32_t type, void* value) {
  if (!HasKey(engine, key, keyLength)) {
    return false;
  }
  return Guarded(false,
                 [&] { return Engine(engine)->GetValue(WideString(key, keyLength), type, value); });
}

KORVANE_API bool KORVANE_CALL SetValue(KorvaneEngine* engine, const char16_t* key,
                                       uint32_t keyLength, uint32_t type, const void* value) {
  if (!HasKey(engine, key, keyLength)) {
    return false;
  }
  return Guarded(false,
                 [&] { return Engine(engine)->SetValue(WideString(key, keyLength), type, value); });
}

KORVANE_API bool KORVANE_CALL GetArray(KorvaneEngine* engine, const char16_t* key,
                                       uint32_t keyLength, uint32_t type, void* buffer,
                                       uint32_t capacity, uint32_t* count) {
  if (!HasKey(engine, key, keyLength)) {
    return false;
  }
  return Guarded(false, [&] {
    return Engine(engine)->GetArray(WideString(key, keyLength), type, buffer, capacity, count);
  });
}

KORVANE_API bool KORVANE_CALL SetArray(KorvaneEngine* engine, const char16_t* key,
                                       uint32_t keyLength, uint32_t type, const void* buffer,
                                       uint32_t count) {
  if (!HasKey(engine, key, keyLength)) {
    return false;
  }
  return Guarded(false, [&] {
    return Engine(engine)->SetArray(WideString(key, keyLength), type, buffer, count);
  });
}

KORVANE_API bool KORVANE_CALL GetValueString(KorvaneEngine* engine, const char16_t* key,
                                             uint32_t keyLength, StringBuffer* out) {
  if (!HasKey(engine, key, keyLength) || out == nullptr) {
    return false;
  }
  return Guarded(false, [&] {
    WideString text;
    if (!Engine(engine)->GetValue(WideString(key, keyLength), korvane::kValueString, &text)) {
      return false;
    }
    // A null buffer asks for the length only.
    return Deliver(text, *out) || out->buffer == nullptr;
  });
}

KORVANE_API bool KORVANE_CALL GetArrayString(KorvaneEngine* engine, const char16_t* key,
                                             uint32_t keyLength, StringBuffer* records,
                                             uint32_t recordCount, uint32_t* count) {
  if (!HasKey(engine, key, keyLength) || count == nullptr) {
    return false;
  }
  // The count the latest read found, 0 until a read finds the list; the caller's count receives
  // it once, whatever the outcome.
  uint32_t listed = 0;
  const bool delivered = Guarded(false, [&] {
    return ReadStringList(*Engine(engine), WideString(key, keyLength), records, recordCount,
                          listed);
  });
  *count = listed;
  return delivered;
}
