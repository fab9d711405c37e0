// An in-memory stand-in for the desktop backend, installed as window.vestrel before the
// page's script runs. Used for timing-heavy and ordering cases; window.__fake lets a test
// look at and steer it:
//   fail[op] = "text"     every call of op rejects with that text until cleared
//   hold(op)              calls of op wait until release(op) lets the oldest one answer
//   calls                 [op, args] of every call, in order
//   clipboard, opened     what Copy and openURL received
// Results pass through JSON, as they do over the real bridge.
function installFakeBackend(seed) {
  seed = seed || {};
  const st = {
    exists: seed.exists !== undefined ? seed.exists : true,
    master: seed.master !== undefined ? seed.master : "correct horse",
    server: seed.server || "",
    open: false,
    revs: new Map(),
    calls: [],
    clipboard: [],
    opened: [],
    fail: {},
    held: {},
    holding: {},
    pulled: 0,
    unpushed: 0,
  };
  let idn = 0;
  const nextId = () => (++idn).toString(16).padStart(24, "0");
  const stamp = (ms) => new Date(ms).toISOString().replace(/\.\d+Z$/, "Z");
  const put = (id, item, at) => {
    if (!id) id = nextId();
    const list = st.revs.get(id) || [];
    const n = list.length + 1;
    list.push({ id, n, at: stamp(at !== undefined ? at : Date.now()), item: { ...item } });
    st.revs.set(id, list);
    st.unpushed++;
    return id;
  };
  for (const e of seed.entries || []) {
    const versions = e.versions || [e];
    let id = e.id || "";
    for (const v of versions) {
      id = put(id, { name: v.name || "", username: v.username || "", password: v.password || "", url: v.url || "", notes: v.notes || "", deleted: !!v.deleted }, v.at);
    }
  }
  st.unpushed = 0;
  const view = (r, withPw) => {
    const v = { id: r.id, n: r.n, at: r.at, name: r.item.name, username: r.item.username };
    if (withPw && r.item.password) v.password = r.item.password;
    v.url = r.item.url;
    v.notes = r.item.notes;
    return v;
  };
  const live = () => [...st.revs.values()].map((l) => l[l.length - 1]).filter((r) => !r.item.deleted)
    .map((r) => [r.item.name.toLowerCase(), r]).sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)).map((x) => x[1]);
  const find = (q) => {
    const l = live();
    const m = l.filter((r) => r.id === q || (q.length >= 4 && r.id.startsWith(q)) || r.item.name.toLowerCase() === q.toLowerCase());
    if (m.length === 0) throw new Error("no entry matches " + JSON.stringify(q));
    if (m.length > 1) throw new Error("several entries match " + JSON.stringify(q));
    return m[0];
  };
  const need = () => { if (!st.open) throw new Error("locked"); };
  const ops = {
    Exists: () => st.exists,
    Unlock: (m) => {
      if (!st.exists) { st.open = false; throw new Error("open /home/u/.config/vestrel/vault.json: no such file or directory"); }
      if (m !== st.master) { st.open = false; throw new Error("decryption failed (wrong master password or corrupt data)"); }
      st.open = true;
      return null;
    },
    Setup: (email, master, server, code, join) => {
      if (st.exists) { st.open = false; throw new Error("/home/u/.config/vestrel/vault.json already exists"); }
      st.exists = true;
      st.master = master;
      st.server = server;
      st.email = email;
      st.code = code;
      st.join = join;
      st.open = true;
      return null;
    },
    Lock: () => { st.open = false; return null; },
    List: () => { need(); return live().map((r) => view(r, false)); },
    Get: (q) => { need(); const r = find(q); return view(r, true); },
    History: (id) => {
      need();
      const l = st.revs.get(id);
      if (!l) throw new Error("no such entry");
      return l.map((r) => view(r, true));
    },
    Save: (id, name, username, password, url, notes) => {
      need();
      if (id && !st.revs.has(id)) throw new Error("no such entry " + JSON.stringify(id));
      return put(id, { name, username, password, url, notes, deleted: false });
    },
    Delete: (q) => { need(); const r = find(q); put(r.id, { name: r.item.name, username: "", password: "", url: "", notes: "", deleted: true }); return null; },
    Sync: () => {
      need();
      if (!st.server) return "local-only vault";
      const pushed = st.unpushed;
      st.unpushed = 0;
      return "pushed " + pushed + ", pulled " + st.pulled;
    },
    Copy: (text, secret) => { st.clipboard.push({ text, secret }); return null; },
    Generate: (n) => {
      const abc = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*-_=+";
      let s = "";
      for (let i = 0; i < n; i++) s += abc[(i * 7 + 3) % abc.length];
      return s;
    },
  };
  st.hold = (op) => { st.holding[op] = true; st.held[op] = st.held[op] || []; };
  st.release = (op) => { const r = (st.held[op] || []).shift(); if (r) r(); return !!r; };
  st.pending = (op) => (st.held[op] || []).length;
  st.unhold = (op) => { st.holding[op] = false; while (st.release(op)); };
  const app = {};
  for (const [name, fn] of Object.entries(ops)) {
    app[name] = async (...args) => {
      st.calls.push([name, JSON.parse(JSON.stringify(args))]);
      if (st.holding[name]) await new Promise((r) => st.held[name].push(r));
      if (st.fail[name]) throw new Error(st.fail[name]);
      const out = fn(...args);
      return out === undefined ? null : JSON.parse(JSON.stringify(out));
    };
  }
  window.vestrel = { app, openURL: (a) => { st.opened.push(a); } };
  window.__fake = st;
}
if (typeof module !== "undefined") module.exports = { installFakeBackend };
