// Carries out the plan the test set at /plan ({kind, to}) and reports what became of it:
// "ready" once set up (the test may then click the page, which one element fills), and
// "stayed" a moment after the navigation was asked for, if the page is still here.
function stayed() {
  setTimeout(() => report('stayed', { href: location.href }), 1500);
}

function filling(tag) {
  const element = document.createElement(tag);
  element.id = 'target';
  element.textContent = 'click';
  return element;
}

function frame(src) {
  const iframe = document.createElement('iframe');
  iframe.src = src;
  document.body.append(iframe);
}

const kinds = {
  // Link clicks by the user: the test clicks the link that fills the page.
  link(to, target) {
    const a = filling('a');
    a.href = to;
    if (target) a.target = target;
    a.addEventListener('click', stayed);
    a.addEventListener('auxclick', stayed);  // a middle click
    document.body.append(a);
  },
  'blank-link'(to) {
    kinds.link(to, '_blank');
  },
  form(to) {
    const form = document.createElement('form');
    form.method = 'post';
    form.action = to;
    const field = document.createElement('input');
    field.type = 'hidden';
    field.name = 'field';
    field.value = 'value';
    const button = filling('button');
    button.type = 'submit';
    form.append(field, button);
    form.addEventListener('submit', stayed);
    document.body.append(form);
  },
  open(to) {
    const button = filling('button');
    button.addEventListener('click', () => {
      const opened = to === null ? window.open() : window.open(to);
      report('opened', { window: opened !== null });
      stayed();
    });
    document.body.append(button);
  },
  // Navigations by scripts and frames, with no click.
  script(to) {
    location.href = to;
    stayed();
  },
  frame(to) {
    frame(to);
    stayed();
  },
  // A frame of the page that then navigates itself.
  'frame-self'(to) {
    frame('/nav-frame.html?to=' + encodeURIComponent(to));
    stayed();
  },
  // A frame showing a blob URL made by the page.
  'blob-frame'() {
    const html = '<script>parent.report("blob-loaded", { href: location.href });<\/script>';
    frame(URL.createObjectURL(new Blob([html], { type: 'text/html' })));
    stayed();
  },
  // A download of `to`; once saved (and, with `hold`, once /proceed answers), a click on its
  // reveal URL.
  'download-reveal'(to, hold) {
    addEventListener('zembu:download', async (event) => {
      report('download', { detail: event.detail });
      if (event.detail.state !== 'saved') return;
      while (hold && !(await fetch('/proceed')).ok) {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      const a = document.createElement('a');
      a.href = event.detail.reveal;
      document.body.append(a);
      a.click();
      stayed();
    });
    frame(to);
  },
};

addEventListener('load', async () => {
  const plan = await (await fetch('/plan')).json();
  kinds[plan.kind](plan.to, plan.hold);
  report('ready', { plan: plan.kind });
});
