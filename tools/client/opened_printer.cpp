/*
 * Stacks a lease, a handle, an engine and a session for one printer, each needing the one before
 * it, and takes the upper three down again before the source is asked to save, while the lease is
 * still held.
 */
#include "tools/client/opened_printer.h"

namespace korvane::tool {

bool OpenedPrinter::Open(PrinterSource& source, const std::u16string& printer, PrinterAccess access,
                         bool& complete, std::string& error) {
  Close();
  m_lease.reset();
  m_source = &source;
  m_printer = printer;
  m_lease = source.Acquire(printer, access, error);
  if (!m_lease) {
    return false;
  }
  m_handle.emplace();
  if (!m_handle->Open(printer, error)) {
    m_handle.reset();
    return false;
  }
  m_client.emplace(m_exports);
  if (!m_client->Attach(m_handle->Get(), complete)) {
    Close();
    error = "the library could not make an engine";
    return false;
  }
  m_session.emplace(Session{printer, *m_client, m_handle->Get(), complete});
  return true;
}

// Runs from the top layer down; resetting an empty optional does nothing, so repeated calls are
// harmless.
void OpenedPrinter::Close() {
  m_session.reset();
  m_client.reset();
  m_handle.reset();
}

bool OpenedPrinter::Commit(std::string& error) {
  Close();
  if (m_source == nullptr) {
    error = "no printer is open";
    return false;
  }
  return m_source->Commit(m_printer, error);
}

}  // namespace korvane::tool
