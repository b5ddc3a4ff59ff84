// The session entry refuses what its form cannot carry rather than writing
// an entry that would run something else.
#include "platform/scm/ScmAutostart.h"

#include <gtest/gtest.h>

namespace {

using namespace scm::autostart;

TEST(ScmAutostartTest, AnEntryIsRefusedWhenItsFormCannotNameTheProgramOrAValue)
{
    // unit and desktop say whether each form accepts the row. A backslash in the path rules out
    // only the systemd unit. A line break rules out both: the value /x, a break and [Service]
    // would otherwise open a section of its own in the file.
    struct Row {
        const char* name;
        std::string scmctl;
        std::vector<std::string> environment;
        bool unit;
        bool desktop;
    } const rows[] = {
        {"PlainPath", "/opt/br/scmctl", {"BR_SCM_ROOT=/x"}, true, true},
        {"RelativePath", "bin/scmctl", {}, false, false},
        {"BackslashInPath", "/opt/a\\b/scmctl", {}, false, true},
        {"LineBreakInPath", "/opt/a\nb/scmctl", {}, false, false},
        {"LineBreakInValue", "/opt/br/scmctl", {"BR_SCM_ROOT=/x\n[Service]"}, false, false},
        {"NoValue", "/opt/br/scmctl", {"BR_SCM_ROOT"}, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both calls share one Entry, and only their return values are compared, not the text
        // produced.
        Entry e;
        EXPECT_EQ(entry(Form::SystemdUserUnit, row.scmctl, row.environment, &e), row.unit);
        EXPECT_EQ(entry(Form::XdgAutostart, row.scmctl, row.environment, &e), row.desktop);
    }
}

}  // namespace
