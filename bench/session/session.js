// What every page of the session benchmark's mail-and-chat origin shares: it tells the
// benchmark (POST /event) when it is shown, and it takes the benchmark's keys, which stand
// for what a user does with the pointer (the keys no browser or Zembu takes for itself):
//   F2  puts the caret in the page's textarea    F4  puts it in the page's editable area
//   F8  plays the page's video                   Shift+F8  shows the video full screen
//   F9  downloads the page's file (a link to a file the server sends as an attachment)
//   Shift+F9  follows the link to the next page
function tell(kind, detail) {
  fetch('/event', {method: 'POST', body: JSON.stringify({kind, page: document.title, ...detail}),
                   keepalive: true});
}

addEventListener('pageshow', (event) => {
  tell('shown', {restored: event.persisted, history: history.length,
                 draft: (document.querySelector('textarea') || {}).value || ''});
});

addEventListener('keydown', (event) => {
  const video = document.querySelector('video');
  const act = {
    'F2': () => document.querySelector('textarea').focus(),
    'F4': () => document.querySelector('[contenteditable]').focus(),
    'F8': () => event.shiftKey ? video.requestFullscreen() : video.play(),
    'F9': () => event.shiftKey ? document.querySelector('a.next').click()
                               : location.assign(document.querySelector('a[download]').href),
  }[event.key];
  if (!act) return;
  event.preventDefault();
  act();
}, true);
