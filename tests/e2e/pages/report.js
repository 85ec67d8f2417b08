// Test pages report what they see: report("loaded", {title: document.title}).
function report(kind, data) {
  return fetch('/report', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(Object.assign({ kind, page: location.pathname }, data || {})),
  });
}
