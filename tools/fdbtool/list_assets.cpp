// The style and the scripts that every page of `fdbtool list --format
// html` holds inside it (no font, style or script from elsewhere). The
// single page's script (kPageScript) folds the text of every row, with its
// area's heading, once, when the search box is first used, and hides the
// rows that do not hold every word typed. Neither style nor script holds
// two slashes in a row, which could be taken for an address.
//
// Both scripts begin with kFoldScript, which folds a query as the index was
// folded: /*FOLD*/ becomes the table of search_fold for the characters
// 80h-FFh; any other character is folded by its Unicode decomposition
// without its marks, and what is then no letter a-z or digit parts words.
// /*LAST*/ and /*MORE*/ become the alphabets of the postings
// (list_search.cpp). append_script puts the pieces in one function.
//
// The site's search, over the files of its directory search/ (loaded with
// script elements, which work from file:// as well as from a web server):
//   index.js          qavoSearch.index({"entries":N,"block":B,"shards":[KEY...],
//                     "areas":[[number,"name","area-N.html",first,count]...]})
//   w-KEY.js          qavoSearch.shard("KEY","WORD\tPOSTINGS\n...") every word
//                     of the shown entries that begins with KEY (a word lies
//                     in the shard of the longest key that begins it)
//   r-N.js            qavoSearch.block(N,"ROW\n...") rows N*B to N*B+B-1
// Entries are numbered from 0 in the order of the site's areas and pages.
// A word's postings are the numbers of the entries it is in, ascending,
// written as the first number and then each gap less one. A row is
// "AREA\tANCHOR\tKIND\tNAME\tSIZE\tDATE\tDOWNLOADS\tTEXT" (AREA an index of
// "areas", ANCHOR the entry's id in its page, KIND "f" file or "c"
// comment). An entry matches a query when each word of the query (of two
// characters or more) begins a word of the entry or of its area's name.
// The line of hits tells in data-query which query it answers, so that a
// test or a benchmark knows when the hits of what it typed are shown.
#include "list_web.h"

const char *const kPageStyle = R"(*{box-sizing:border-box}
body{font-family:system-ui,sans-serif;line-height:1.4;margin:0 auto;max-width:72em;padding:0 .8em 2em;color:#111;background:#fff}
h1{font-size:1.5em;margin:.6em 0 .1em}
h2{font-size:1.15em;margin:1.6em 0 .4em}
nav{margin:.8em 0 0}
p.about{margin:0 0 .8em;color:#444}
p.none{color:#555}
#filter{width:100%;font-size:1.1em;padding:.4em;position:sticky;top:0}
#hits{margin:.4em 0;color:#444}
#hits:empty{display:none}
button.more{margin:.6em 0;font-size:1em}
table{border-collapse:collapse;width:100%}
table.entries,table.found{table-layout:fixed}
col.name{width:9em}
col.size{width:6.5em}
col.date{width:6.5em}
col.downloads{width:6.5em}
col.area{width:10em}
th,td{text-align:left;vertical-align:top;padding:.25em .5em;border-bottom:1px solid #ddd}
table.entries td,table.found td{font-family:monospace;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
table.entries td:nth-child(2),table.entries td:nth-child(4),td.size,td.downloads,td.count,th.size,th.downloads,th.count{text-align:right}
table.entries td:nth-child(5),table.entries td[colspan],td.descr{white-space:pre-wrap;overflow-wrap:anywhere;text-overflow:clip}
td.area{font-family:inherit}
tr.c td{color:#555}
tr.r td[colspan]{white-space:pre}
tr.d pre{margin:0;padding:.2em 0;font-family:monospace;font-size:1em;line-height:1;white-space:pre;overflow-x:auto;overflow-y:hidden}
div.part{content-visibility:auto}
[hidden]{display:none!important}
@media (max-width:40em){
table.entries thead,table.entries colgroup,table.found thead,table.found colgroup{display:none}
table.entries,table.entries tbody,table.entries tr,table.entries td,table.found,table.found tbody,table.found tr,table.found td{display:block;width:100%}
table.entries tr,table.found tr{border-bottom:1px solid #ccc;padding:.3em 0}
table.entries td,table.found td{border:0;padding:.1em 0;white-space:normal}
table.entries tr:not(.c) td:nth-child(-n+4),table.found td:not(.descr){display:inline-block;width:auto;margin-right:.8em}
tr.r td[colspan],tr.d td{white-space:pre;overflow:hidden}
table.entries tr:not(.m):not(.c) td:nth-child(2)::after,td.bytes::after{content:" bytes"}
table.entries tr:not(.c) td:nth-child(4)::after,td.downloads::after{content:" downloads"}
table.entries tr:not(.c) td.one::after,td.one::after{content:" download"}
}
)";

const char *const kFoldScript = R"(  var FOLD = /*FOLD*/;
  function fold(s) {
    var out = '';
    for (var ch of s) {
      var f = FOLD[ch];
      if (f === undefined) {
        f = ch.toLowerCase().normalize('NFD').replace(/[^a-z0-9]/g, '');
        if (f === '') f = ' ';
      }
      out += f;
    }
    return out;
  }
  function count(n) { return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ','); }
)";

const char *const kPageScript = R"(  var box = document.getElementById('filter'), hits = document.getElementById('hits'), areas = null;
  function texts() {
    areas = [];
    document.querySelectorAll('section.area').forEach(function (section) {
      var heading = fold(section.querySelector('h2').textContent), rows = [];
      section.querySelectorAll('table.entries tbody tr').forEach(function (tr) {
        var c = tr.cells, text = c.length > 4 ? c[0].textContent + ' ' + c[4].textContent : c[0].textContent;
        rows.push({tr: tr, text: heading + ' ' + fold(text)});
      });
      areas.push({section: section, rows: rows});
    });
  }
  function filter() {
    var words = fold(box.value).split(' ').filter(function (w) { return w !== ''; });
    if (areas === null) texts();
    var total = 0;
    areas.forEach(function (area) {
      var shown = 0;
      area.rows.forEach(function (row) {
        var hit = words.every(function (w) { return row.text.indexOf(w) >= 0; });
        row.tr.hidden = !hit;
        if (hit) shown++;
      });
      area.section.hidden = words.length > 0 && shown === 0;
      total += shown;
    });
    hits.textContent = words.length === 0 ? '' : total === 0 ? 'no files match'
                     : count(total) + (total === 1 ? ' match' : ' matches');
  }
  box.addEventListener('input', filter);
  if (box.value !== '') filter();
)";

const char *const kSiteScript = R"(  var LAST = /*LAST*/, MORE = /*MORE*/, SHOWN = 100;
  function begins(word, start) { return word.lastIndexOf(start, 0) === 0; }
  var box = document.getElementById('filter'), hits = document.getElementById('hits'),
      results = document.getElementById('results'), content = document.getElementById('content');
  var Q = window.qavoSearch = {shards: {}, rows: {}, manifest: null};
  Q.index = function (m) {
    m.areas.forEach(function (a) {
      a.words = fold(a[1]).split(' ').filter(function (w) { return w !== ''; });
    });
    Q.manifest = m;
  };
  Q.shard = function (key, text) {
    var words = [], postings = [];
    text.split('\n').forEach(function (line) {
      var tab = line.indexOf('\t');
      if (tab > 0) {
        words.push(line.slice(0, tab));
        postings.push(line.slice(tab + 1));
      }
    });
    Q.shards[key] = {words: words, postings: postings};
  };
  Q.block = function (n, text) { Q.rows[n] = text.split('\n'); };
  var loading = {};
  function load(file) {
    if (!loading[file]) {
      loading[file] = new Promise(function (resolve, reject) {
        var s = document.createElement('script');
        s.src = 'search/' + file;
        s.onload = resolve;
        s.onerror = function () { delete loading[file]; reject(new Error(file)); };
        document.head.appendChild(s);
      });
    }
    return loading[file];
  }
  var DIGIT = new Int8Array(128).fill(-1);
  for (var i = 0; i < 32; i++) {
    DIGIT[LAST.charCodeAt(i)] = i;
    DIGIT[MORE.charCodeAt(i)] = 32 + i;
  }
  function decode(text, bits) {
    var value = 0, id = -1;
    for (var i = 0; i < text.length; i++) {
      var d = DIGIT[text.charCodeAt(i)];
      if (d >= 32) {
        value = value * 32 + d - 32;
      } else {
        id += value * 32 + d + 1;
        bits[id >>> 5] |= 1 << (id & 31);
        value = 0;
      }
    }
  }
  function lower(words, w) {
    var lo = 0, hi = words.length;
    while (lo < hi) {
      var mid = (lo + hi) >>> 1;
      if (words[mid] < w) lo = mid + 1; else hi = mid;
    }
    return lo;
  }
  var cache = {}, cached = [];
  /* The entries that word w begins a word of, as a bit set. */
  function wordBits(m, w) {
    if (cache[w]) return Promise.resolve(cache[w]);
    var keys = m.shards.filter(function (k) { return begins(w, k) || begins(k, w); });
    return Promise.all(keys.map(function (k) { return load('w-' + k + '.js'); })).then(function () {
      var bits = new Uint32Array((m.entries + 31) >>> 5);
      keys.forEach(function (k) {
        var s = Q.shards[k];
        for (var i = lower(s.words, w); i < s.words.length && begins(s.words[i], w); i++)
          decode(s.postings[i], bits);
      });
      m.areas.forEach(function (a) {
        if (!a.words.some(function (aw) { return begins(aw, w); })) return;
        for (var id = a[3]; id < a[3] + a[4]; id++) bits[id >>> 5] |= 1 << (id & 31);
      });
      cache[w] = bits;
      cached.push(w);
      if (cached.length > 12) delete cache[cached.shift()];
      return bits;
    });
  }
  function popcount(bits) {
    var n = 0;
    for (var i = 0; i < bits.length; i++) {
      var v = bits[i] - ((bits[i] >>> 1) & 0x55555555);
      v = (v & 0x33333333) + ((v >>> 2) & 0x33333333);
      n += (((v + (v >>> 4)) & 0x0F0F0F0F) * 0x01010101) >>> 24;
    }
    return n;
  }
  var run = 0, timer = 0, found = null;
  function showResults(on) {
    results.hidden = !on;
    content.hidden = on;
  }
  function cell(tr, cls, text, href) {
    var td = document.createElement('td');
    if (cls) td.className = cls;
    if (href) {
      var a = document.createElement('a');
      a.href = href;
      a.textContent = text;
      td.appendChild(a);
    } else {
      td.textContent = text;
    }
    tr.appendChild(td);
    return td;
  }
  function table() {
    var t = document.createElement('table');
    t.className = 'found';
    t.innerHTML = '<colgroup><col class="area"><col class="name"><col class="size"><col class="date">' +
                  '<col class="downloads"><col></colgroup><thead><tr><th>Area</th><th>Name</th>' +
                  '<th class="size">Size</th><th>Date</th><th class="downloads">Downloads</th>' +
                  '<th>Description</th></tr></thead>';
    t.appendChild(document.createElement('tbody'));
    results.appendChild(t);
    return t.tBodies[0];
  }
  function row(tbody, m, line) {
    var f = line.split('\t'), a = m.areas[+f[0]], tr = document.createElement('tr');
    var place = a[2] + '#e' + f[1];
    cell(tr, 'area', a[1] || 'Area ' + a[0], f[2] === 'f' ? a[2] : place);
    if (f[2] === 'f') {
      tr.className = 'file';
      cell(tr, 'name', f[3], place);
      cell(tr, 'size' + (f[4] === 'missing' || f[4] === '' ? '' : ' bytes'), f[4]);
      cell(tr, 'date', f[5]);
      cell(tr, 'downloads' + (f[6] === '1' ? ' one' : ''), f[6]);
      cell(tr, 'descr', f[7]);
    } else {
      tr.className = 'comment';
      cell(tr, 'descr', f[7]).colSpan = 5;
    }
    tbody.appendChild(tr);
  }
  /* The line of hits, and in data-query the query it answers. */
  function tell(text, query) {
    hits.textContent = text;
    hits.dataset.query = query;
  }
  function told(f) {
    tell(f.total === 0 ? 'no files match'
         : count(f.total) + (f.total === 1 ? ' match' : ' matches') +
           (f.shown < f.total ? ', the first ' + count(f.shown) + ' shown' : ''), f.query);
  }
  /* The next SHOWN hits, once the blocks of their rows are loaded. */
  function more(mine) {
    var f = found, m = f.m, ids = [];
    for (var w = f.next >>> 5; w < f.bits.length && ids.length < SHOWN; w++) {
      for (var v = f.bits[w]; v !== 0 && ids.length < SHOWN; v &= v - 1) {
        var id = w * 32 + (31 - Math.clz32(v & -v));
        if (id >= f.next) ids.push(id);
      }
    }
    if (ids.length > 0) f.next = ids[ids.length - 1] + 1;
    var blocks = [];
    ids.forEach(function (id) {
      var b = Math.floor(id / m.block);
      if (blocks.indexOf(b) < 0) blocks.push(b);
    });
    return Promise.all(blocks.map(function (b) { return load('r-' + b + '.js'); })).then(function () {
      if (mine !== run) return;
      if (ids.length > 0 && !f.tbody) f.tbody = table();
      ids.forEach(function (id) { row(f.tbody, m, Q.rows[Math.floor(id / m.block)][id % m.block]); });
      f.shown += ids.length;
      var old = results.querySelector('button.more');
      if (old) old.remove();
      if (f.shown < f.total) {
        var button = document.createElement('button');
        button.className = 'more';
        button.textContent = 'Show ' + count(Math.min(SHOWN, f.total - f.shown)) + ' more';
        button.addEventListener('click', function () { more(mine).catch(failed(mine)); });
        results.appendChild(button);
      }
      told(f);
    });
  }
  function failed(mine) {
    return function () { if (mine === run) tell('the search index cannot be loaded', box.value); };
  }
  function search() {
    var mine = ++run, query = box.value;
    var words = fold(query).split(' ').filter(function (w) { return w.length >= 2; })
                           .map(function (w) { return w.slice(0, 32); });
    if (query.trim() === '') {
      showResults(false);
      tell('', query);
      return;
    }
    if (words.length === 0) {
      results.textContent = '';
      showResults(true);
      tell('type at least two letters or digits', query);
      return;
    }
    load('index.js').then(function () {
      var m = Q.manifest;
      return Promise.all(words.map(function (w) { return wordBits(m, w); })).then(function (sets) {
        if (mine !== run) return;
        var bits = sets[0].slice();
        for (var s = 1; s < sets.length; s++)
          for (var i = 0; i < bits.length; i++) bits[i] &= sets[s][i];
        found = {m: m, query: query, bits: bits, total: popcount(bits), shown: 0, next: 0, tbody: null};
        results.textContent = '';
        showResults(true);
        return more(mine);
      });
    }).catch(failed(mine));
  }
  box.addEventListener('input', function () {
    clearTimeout(timer);
    timer = setTimeout(search, 60);
  });
  if (box.value !== '') search();
)";
