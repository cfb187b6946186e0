#pragma once

#include "support/Deliverable.h"
#include "support/FileLog.h"

// The module object of a deliverable: its one log, opened with the
// deliverable's settings key when the library loads and closed at unload.
class CMyModule {
  public:
    explicit CMyModule(const Deliverable& deliverable)
        : m_deliverable(deliverable), m_log(deliverable.defaultFilePrefix) {
        m_log.Open(deliverable.logKeyPath);
    }
    virtual ~CMyModule() { m_log.Close(); }

    CFileLog& Log() { return m_log; }
    const Deliverable& Identity() const { return m_deliverable; }

  private:
    const Deliverable& m_deliverable;
    CFileLog m_log;
};

// The one module object of each deliverable, built on first use and
// destroyed (closing its log) when the library is unloaded or the program
// ends. A shared library makes the first use happen while it loads.
// Kestova: key "Software\Korvane\Kestova\Log", file prefix "LPC".
CMyModule& KestovaModule();
// Marivel: key "Software\Korvane\Marivel\Log", file prefix "ATM".
CMyModule& MarivelModule();
