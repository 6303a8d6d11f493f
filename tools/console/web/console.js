// The console's one script: keeps the overview live and ticks every box of
// a list at once. It reads only this console's own pages and inserts only
// what the console itself rendered, with every stored text already escaped.
'use strict';

(function () {
  const k_refresh_ms = 3000;

  // The next refresh is planned when this one has ended, so a slow answer
  // never piles requests up.
  function refresh(section) {
    const url = section.getAttribute('data-live');
    const again = function () { setTimeout(function () { refresh(section); }, k_refresh_ms); };
    if (document.hidden) {
      again();
      return;
    }
    fetch(url, {credentials: 'same-origin', cache: 'no-store', redirect: 'error'})
      .then(function (response) {
        if (!response.ok) {
          throw new Error('status ' + response.status);
        }
        return response.text();
      })
      .then(function (html) {
        const doc = new DOMParser().parseFromString('<div>' + html + '</div>', 'text/html');
        const fresh = doc.body.firstElementChild;
        section.replaceChildren.apply(section, Array.from(fresh.childNodes));
        section.classList.remove('stale');
        section.setAttribute('data-refreshed', String(Date.now()));
      })
      .catch(function () {
        section.classList.add('stale');
      })
      .finally(again);
  }

  function liveSections() {
    document.querySelectorAll('[data-live]').forEach(function (section) {
      setTimeout(function () { refresh(section); }, k_refresh_ms);
    });
  }

  function selectAll() {
    document.addEventListener('change', function (event) {
      const box = event.target;
      if (!(box instanceof HTMLInputElement) || !box.hasAttribute('data-select-all') || !box.form) {
        return;
      }
      box.form.querySelectorAll('input[type=checkbox][name=id]').forEach(function (item) {
        item.checked = box.checked;
      });
    });
  }

  liveSections();
  selectAll();
})();
