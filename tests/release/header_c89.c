/* The shipped header as a C89 caller that loads the DLL itself uses it: its version macros give
 * the project's version (EXPECTED_MAJOR, _MINOR and _PATCH come from the project) and compare,
 * and the function types fit the exports. */
#include <korvane/korvane.h>

#if KORVANE_VERSION_MAJOR != EXPECTED_MAJOR || KORVANE_VERSION_MINOR != EXPECTED_MINOR || \
    KORVANE_VERSION_PATCH != EXPECTED_PATCH
#error "the header's version is not the project's"
#endif
#if KORVANE_VERSION_NUMBER != EXPECTED_MAJOR * 1000000L + EXPECTED_MINOR * 1000L + EXPECTED_PATCH
#error "KORVANE_VERSION_NUMBER is not the header's version"
#endif
#if !KORVANE_AT_LEAST_VERSION(EXPECTED_MAJOR, EXPECTED_MINOR, EXPECTED_PATCH) ||    \
    KORVANE_AT_LEAST_VERSION(EXPECTED_MAJOR, EXPECTED_MINOR, EXPECTED_PATCH + 1) || \
    KORVANE_AT_LEAST_VERSION(EXPECTED_MAJOR, EXPECTED_MINOR + 1, 0) ||              \
    KORVANE_AT_LEAST_VERSION(EXPECTED_MAJOR + 1, 0, 0) || !KORVANE_AT_LEAST_VERSION(0, 0, 0)
#error "KORVANE_AT_LEAST_VERSION does not compare with the header's version"
#endif

int FunctionTypesFit(void);

/* Each export converts to its function type without a cast. */
int FunctionTypesFit(void) {
  KorvaneInitializeFn initialize = Initialize;
  KorvaneFinalizeFn finalize = Finalize;
  KorvaneRegisterCallbackFn registerCallback = RegisterCallback;
  KorvaneUnregisterCallbackFn unregisterCallback = UnregisterCallback;
  KorvaneCreateDriverSettingFn createDriverSetting = CreateDriverSetting;
  KorvaneDeleteDriverSettingFn deleteDriverSetting = DeleteDriverSetting;
  KorvaneGetValueFn getValue = GetValue;
  KorvaneSetValueFn setValue = SetValue;
  KorvaneGetValueStringFn getValueString = GetValueString;
  KorvaneGetArrayFn getArray = GetArray;
  KorvaneSetArrayFn setArray = SetArray;
  KorvaneGetArrayStringFn getArrayString = GetArrayString;
  return initialize != 0 && finalize != 0 && registerCallback != 0 && unregisterCallback != 0 &&
         createDriverSetting != 0 && deleteDriverSetting != 0 && getValue != 0 && setValue != 0 &&
         getValueString != 0 && getArray != 0 && setArray != 0 && getArrayString != 0;
}
