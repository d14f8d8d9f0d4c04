// Live-översättning för OBS Browser Source och telefoner. Ingen extern kod.
// Text från servern sätts alltid in som textnoder, aldrig som markup, och bara <bdi> får följa med.
(function () {
  'use strict';

  var SAFE_LANG = /^[a-z]{2,3}(-[A-Za-z0-9]{2,8})*$/;
  var MAX_ENTRIES = 50;

  var body = document.body;
  var liveBox = document.getElementById('live');
  var labelBox = document.getElementById('label');

  // A number from a data attribute, clamped; the fallback when it is missing or not finite.
  function numberSetting(name, low, high, fallback) {
    var raw = body.getAttribute(name);
    var n = raw === null || raw.trim() === '' ? NaN : Number(raw);
    if (!isFinite(n)) return fallback;
    return Math.min(high, Math.max(low, n));
  }

  var langs = (body.getAttribute('data-langs') || '').split(',').filter(function (l) {
    return SAFE_LANG.test(l);
  });
  var maxLines = Math.round(numberSetting('data-lines', 1, 8, 2));
  var fadeSeconds = numberSetting('data-fade', 0, 600, 8);
  var streamUrl = body.getAttribute('data-stream') || '/live/stream';
  var labelText = body.getAttribute('data-label') || '';

  // Caption entries, oldest first, and by key ("session:id").
  var list = [];
  var byKey = new Map();
  var lastId = 0;

  function wanted(lang) {
    return langs.length === 0 || langs.indexOf(lang) >= 0;
  }

  // Copies text nodes and <bdi> elements; any other element becomes its text content.
  function copyChildren(from, to) {
    for (var n = from.firstChild; n; n = n.nextSibling) {
      if (n.nodeType === Node.TEXT_NODE) {
        to.appendChild(document.createTextNode(n.nodeValue));
      } else if (n.nodeType === Node.ELEMENT_NODE) {
        if (n.localName === 'bdi') {
          var bdi = document.createElement('bdi');
          copyChildren(n, bdi);
          to.appendChild(bdi);
        } else {
          to.appendChild(document.createTextNode(n.textContent));
        }
      }
    }
  }

  // The caption node of an event's html: parsed without being inserted, rebuilt from text.
  function makeNode(html) {
    var div = document.createElement('div');
    div.className = 'text';
    var doc = new DOMParser().parseFromString(String(html || ''), 'text/html');
    var el = doc.body ? doc.body.firstElementChild : null;
    if (!el) return div;
    var lang = el.getAttribute('lang');
    if (lang !== null && SAFE_LANG.test(lang)) div.setAttribute('lang', lang);
    div.setAttribute('dir', el.getAttribute('dir') === 'rtl' ? 'rtl' : 'ltr');
    copyChildren(el, div);
    return div;
  }

  function entryFor(key) {
    var entry = byKey.get(key);
    if (!entry) {
      entry = { key: key, touched: 0, orig: null, tr: new Map() };
      byKey.set(key, entry);
      list.push(entry);
      while (list.length > MAX_ENTRIES) byKey.delete(list.shift().key);
    }
    entry.touched = Date.now();
    return entry;
  }

  function removeEntry(entry) {
    byKey.delete(entry.key);
    var i = list.indexOf(entry);
    if (i >= 0) list.splice(i, 1);
  }

  // The lines of an entry in display order: node and the class to add.
  function linesOf(entry) {
    var order = langs;
    if (order.length === 0) {
      order = ['sv'].concat(Array.from(entry.tr.keys()).filter(function (l) {
        return l !== 'sv';
      }).sort());
    }
    var lines = [];
    order.forEach(function (lang) {
      var tr = entry.tr.get(lang);
      if (entry.orig && entry.orig.lang === lang) {
        lines.push({ node: entry.orig.node, mark: entry.orig.final ? '' : 'partial' });
      } else if (tr) {
        lines.push({ node: tr.node, mark: tr.untranslated ? 'untranslated' : '' });
      }
    });
    return lines;
  }

  function redraw() {
    liveBox.textContent = '';
    var shown = [];
    list.forEach(function (entry) {
      var lines = linesOf(entry);
      if (lines.length > 0) shown.push(lines);
    });
    shown = shown.slice(-maxLines);
    shown.forEach(function (lines) {
      var box = document.createElement('div');
      box.className = 'entry';
      lines.forEach(function (line) {
        var node = line.node.cloneNode(true);
        if (line.mark) node.classList.add(line.mark);
        box.appendChild(node);
      });
      liveBox.appendChild(box);
    });
    labelBox.textContent = shown.length > 0 ? labelText : '';
  }

  function noteId(ev) {
    var id = parseInt(ev.lastEventId, 10);
    if (id > lastId) lastId = id;
  }

  function parseData(ev) {
    try {
      var data = JSON.parse(ev.data);
      return data && typeof data === 'object' ? data : null;
    } catch (e) {
      return null;
    }
  }

  function onSegment(ev) {
    noteId(ev);
    var data = parseData(ev);
    if (!data || !wanted(data.lang)) return;
    var key = data.session + ':' + data.id;
    if (data.final && String(data.text || '').trim() === '') {
      var entry = byKey.get(key);
      if (entry) {
        entry.orig = null;
        if (entry.tr.size === 0) removeEntry(entry);
      }
      redraw();
      return;
    }
    entryFor(key).orig = { node: makeNode(data.html), final: !!data.final, lang: data.lang };
    redraw();
  }

  function onTranslation(ev) {
    noteId(ev);
    var data = parseData(ev);
    if (!data || !wanted(data.lang) || typeof data.lang !== 'string' || !SAFE_LANG.test(data.lang)) return;
    var entry = entryFor(data.session + ':' + data.id);
    entry.tr.set(data.lang, { node: makeNode(data.html), untranslated: !!data.untranslated });
    redraw();
  }

  function fade() {
    if (!(fadeSeconds > 0)) return;
    var limit = Date.now() - fadeSeconds * 1000;
    var before = list.length;
    list = list.filter(function (entry) {
      if (entry.touched >= limit) return true;
      byKey.delete(entry.key);
      return false;
    });
    if (list.length !== before) redraw();
  }

  var retryDelay = 1000;

  function connect() {
    var url = streamUrl + (streamUrl.indexOf('?') >= 0 ? '&' : '?') + 'lang=' + encodeURIComponent(langs.join(','));
    if (lastId > 0) url += '&last_event_id=' + lastId;
    var source = new EventSource(url);
    source.addEventListener('segment', onSegment);
    source.addEventListener('translation', onTranslation);
    source.onopen = function () {
      retryDelay = 1000;
    };
    source.onerror = function () {
      // While the browser reconnects by itself it waits the stream's retry time and sends the
      // last event id; only a connection closed for good is opened again here.
      if (source.readyState !== EventSource.CLOSED) return;
      source.close();
      var delay = retryDelay;
      retryDelay = Math.min(retryDelay * 2, 15000);
      setTimeout(connect, delay);
    };
  }

  setInterval(fade, 500);
  connect();
})();
