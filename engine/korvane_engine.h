// The object behind an engine handle: for one printer at a time it owns the four settings
// sources over the caller's printer handle (which it never closes) and a snapshot of the
// printer's DEVMODE, and routes every value request to one source.
#ifndef KORVANE_ENGINE_KORVANE_ENGINE_H
#define KORVANE_ENGINE_KORVANE_ENGINE_H

#include <cstdint>
#include <memory>

#include "platform/critical_section.h"
#include "platform/platform.h"
#include "sources/i_driver_setting.h"
#include "sources/value_shapes.h"

namespace korvane {

class CKorvane {
 public:
  CKorvane();
  virtual ~CKorvane();
  CKorvane(const CKorvane&) = delete;
  CKorvane& operator=(const CKorvane&) = delete;

  // Stores the callback address and context; kStatusMissingArgument for a null callback.
  virtual int32_t RegisterCallback(void* callback, uintptr_t context);
  // Forgets the callback address; the context stays.
  virtual int32_t UnregisterCallback();
  virtual int32_t SetHostValue(uintptr_t hostValue);

  // Builds the sources over the caller's handle and takes the DEVMODE snapshot. False for a null
  // handle (nothing changes) or a failed snapshot (the sources but the OEM store stay usable).
  virtual bool CreateDriverSetting(HANDLE printer);
  virtual void DeleteDriverSetting();

  virtual bool GetValue(const WideString& key, uint32_t type, void* value);
  virtual bool GetArray(const WideString& key, uint32_t type, void* buffer, uint32_t capacity,
                        uint32_t* count);
  virtual bool SetValue(const WideString& key, uint32_t type, const void* value);
  virtual bool SetArray(const WideString& key, uint32_t type, const void* buffer, uint32_t count);

  // For tests and tools: what the engine holds.
  bool HasOemStore() const { return m_oemDM != nullptr; }
  bool HasSources() const { return m_printerData != nullptr; }
  const ByteArray& Snapshot() const { return m_snapshot; }
  uintptr_t HostValue() const { return m_hostValue; }
  // The registered callback and its context, read together under the lock.
  struct CallbackRegistration {
    void* callback;
    uintptr_t context;
  };
  CallbackRegistration Registration() const;

 private:
  bool TakeSnapshot();
  // Whether the snapshot holds a DEVMODE whose OEM area can be located; sets m_oemArea if so.
  bool IsUsableSnapshot();
  bool LocateOemArea();
  bool WriteLayout(const WideString& key, const LayoutRecord& record);
  bool WriteBackSnapshot();

  template <typename Element>
  bool ReadArray(IDriverSetting* source, const WideString& key, void* buffer, uint32_t capacity,
                 uint32_t* count);
  template <typename Element>
  bool WriteArray(IDriverSetting* source, const WideString& key, const void* buffer,
                  uint32_t count);

  uintptr_t m_hostValue = 0;
  mutable CriticalSection m_lock;  // guards the callback and its context
  void* m_callback = nullptr;
  uintptr_t m_callbackContext = 0;
  std::unique_ptr<IDriverSetting> m_printerData;
  std::unique_ptr<IDriverSetting> m_ttfSubstitutes;
  std::unique_ptr<IDriverSetting> m_unidrvRegistry;
  HANDLE m_printer = nullptr;  // the caller's handle, never closed by the engine
  std::unique_ptr<IDriverSetting> m_oemDM;
  uint8_t* m_oemArea = nullptr;  // inside m_snapshot; the OEM store's area
  ByteArray m_snapshot;
};

}  // namespace korvane

#endif  // KORVANE_ENGINE_KORVANE_ENGINE_H
