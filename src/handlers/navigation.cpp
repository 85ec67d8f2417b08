// The navigation and new-window handlers: ask the policy, then carry out its decision.
#include "handlers/navigation.h"

#include "base/format.h"
#include "handoff/texts.h"
#include "navigation/policy.h"
#include "navigation/texts.h"

namespace zembu {
namespace {

// Carries out a decision that is not Allow; the navigation is cancelled in every case.
void apply(const Handoffs& handoffs, const download::Downloads* downloads,
           const policy::Decision& decision, const url::Url& url) {
  switch (decision.verdict) {
    case policy::Verdict::Reveal:
      // `saved` hands back a copy, so no registry lock is held while the file is shown.
      if (downloads) {
        if (auto path = downloads->saved(decision.id)) reveal(handoffs, *path);
      }
      return;
    case policy::Verdict::Browse:
      browse(handoffs, url);
      return;
    case policy::Verdict::Refuse:
      handoffs.lines->write(handoff::texts::kCouldNotOpen, url.href(), policy::refusal(url));
      return;
    case policy::Verdict::Allow:
    case policy::Verdict::Cancel:
      return;
  }
}

}  // namespace

bool navigation_handler(const url::Origin& web_origin, const download::Downloads& downloads,
                        const Handoffs& handoffs, const url::Url& url) {
  const policy::Decision decision = policy::navigation(web_origin, url);
  if (decision.verdict == policy::Verdict::Allow) return true;
  apply(handoffs, &downloads, decision, url);
  return false;
}

void new_window_handler(const Handoffs& handoffs, const url::Url& url) {
  apply(handoffs, nullptr, policy::new_window(url), url);
}

void address_refused(const Handoffs& handoffs, std::string_view address, std::string_view why) {
  handoffs.lines->write(handoff::texts::kCouldNotOpen, address, why);
}

void document_refused(const Handoffs& handoffs, std::string_view address) {
  handoffs.lines->write(handoff::texts::kCouldNotOpen, address,
                        fill(navigation::texts::kSchemeNotHandedOff, {policy::kDataScheme}));
}

}  // namespace zembu
