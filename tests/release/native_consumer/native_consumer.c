/* A C99 caller of the Linux build, linked against an installed prefix: the exports resolve and
 * answer as documented without a printer. */
#include <korvane/korvane.h>
#include <stdio.h>

static int callback_target;

int main(void) {
  KorvaneEngine* engine = Initialize(1);
  int ok = engine != NULL && Initialize(0) == NULL &&
           RegisterCallback(engine, &callback_target, 2) == kStatusOk &&
           RegisterCallback(engine, NULL, 2) == kStatusMissingArgument &&
           !CreateDriverSetting(engine, NULL) && DeleteDriverSetting(engine);
  Finalize(&engine);
  ok = ok && engine == NULL;
  printf("%s\n", ok ? "the exports answer" : "the exports do not answer as documented");
  return ok ? 0 : 1;
}
