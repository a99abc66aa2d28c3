#include "bench/korvane_api.h"

namespace korvane::bench {

// Initialize wants a host value other than 0; the library keeps it and never looks at it.
Engine::Engine(const KorvaneApi& api) : m_api(api), m_engine(api.Initialize(1)) {}

Engine::~Engine() {
  if (m_engine != nullptr) {
    m_api.Finalize(&m_engine);
  }
}

}  // namespace korvane::bench
