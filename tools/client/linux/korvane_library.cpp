// Linux: the library is linked into the tool.
#include "tools/client/settings_client.h"

namespace korvane::tool {

KorvaneLibrary::~KorvaneLibrary() = default;

// Points each entry of m_exports at a function linked into the program, so nothing is looked up at
// run time and no step here can fail: the result is true in every case and `error` is left
// untouched.
bool KorvaneLibrary::Load(std::string& /*error*/) {
  m_exports.initialize = &::Initialize;
  m_exports.finalize = &::Finalize;
  m_exports.registerCallback = &::RegisterCallback;
  m_exports.unregisterCallback = &::UnregisterCallback;
  m_exports.createDriverSetting = &::CreateDriverSetting;
  m_exports.deleteDriverSetting = &::DeleteDriverSetting;
  m_exports.getValue = &::GetValue;
  m_exports.getValueString = &::GetValueString;
  m_exports.getArray = &::GetArray;
  m_exports.getArrayString = &::GetArrayString;
  m_exports.setValue = &::SetValue;
  m_exports.setArray = &::SetArray;
  return true;
}

}  // namespace korvane::tool
