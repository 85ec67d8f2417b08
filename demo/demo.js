// Tells scripts/run that the page is on screen (after load and the next painted frame).
addEventListener('load', () => {
  requestAnimationFrame(() => requestAnimationFrame(() => {
    fetch('/loaded', { method: 'POST', body: location.pathname }).catch(() => {});
  }));
});
