// Injected before the page's scripts: a stand-in for the native host driven by window.__fakeShellConfig.
(() => {
  const config = window.__fakeShellConfig || {};
  const calls = [];
  const listeners = new Map();
  let nextId = 1;
  let signedIn = !!config.signedIn;
  let session = { authenticated: true, session: { userId: "u1", pseudo: "anna" }, delegations: config.delegations || [] };
  // Further users sign in one after the other (config.users); after __fakeExpire() the host holds no session.
  const nextUsers = [...(config.users || [])];
  let expired = false;
  const answers = {
    auth_status: () => (signedIn ? session : { authenticated: false }),
    auth_login: () => {
      if (config.loginFails) return Promise.reject(config.loginFails);
      if (nextUsers.length) session = { authenticated: true, session: nextUsers.shift(), delegations: [] };
      signedIn = true;
      expired = false;
      return session;
    },
    auth_logout: () => {
      signedIn = false;
      return null;
    },
    quorin_account_deletion_status: () => null,
    quorin_register_native_push: () => ({ status: "registered" }),
    "plugin:app|set_app_theme": () => Promise.reject("Command plugin:app|set_app_theme not allowed by ACL"),
    "plugin:autostart|is_enabled": () => true,
    desktop_restore_visible_restart: () => false,
    "plugin:deep-link|get_current": () => null,
    quorin_api_request: ({ request }) => {
      const route = `${request.method} ${request.path}`;
      if (config.apiRoutes && route in config.apiRoutes) return config.apiRoutes[route];
      if (request.method === "GET" && request.path === "/api/mobile/account") return config.account || Promise.reject("offline");
      return Promise.reject(`no route ${request.method} ${request.path}`);
    },
    quorin_get_native_push_preferences: () => ({ messagePreviewEnabled: false }),
    quorin_notification_permission: () => "default",
    quorin_windows_store_migration: () => ({ available: false, packaged: false, message: "Keine Migration." }),
    "plugin:updater|check": () => config.update || null,
    "plugin:resources|close": () => null,
  };
  // The one automation grant, kept as the native host keeps it; enable's configs in __fakeAutomationConfigs.
  let grant = null;
  window.__fakeAutomationConfigs = [];
  answers.quorin_automation_status = () => grant ?? { enabled: false, workspaceId: null, capabilities: [], expiresAtUnix: null };
  answers.quorin_automation_enable = ({ config }) => {
    window.__fakeAutomationConfigs.push(config);
    const { capabilities, durationMinutes } = config;
    if (capabilities.length < 1 || capabilities.length > 9 || !(durationMinutes >= 1 && durationMinutes <= 480))
      return Promise.reject("Choose capabilities and a duration between 1 and 480 minutes.");
    grant = { enabled: true, workspaceId: config.workspaceId, capabilities, expiresAtUnix: Math.floor(Date.now() / 1000) + durationMinutes * 60 };
    return grant;
  };
  answers.quorin_automation_revoke = () => {
    grant = null;
    return null;
  };
  // Fixed answers per command; mobile-API (apiRoutes) and documents requests answered by "METHOD path".
  for (const [command, value] of Object.entries(config.answers || {})) answers[command] = () => value;
  if (config.documentsRoutes) {
    answers.documents_request = ({ request }) => {
      const key = `${request.method} ${request.path}`;
      return key in config.documentsRoutes ? config.documentsRoutes[key] : Promise.reject(`no route ${key}`);
    };
  }
  // A recording workspace API: routes "METHOD path" (query left out; "*" for any one segment) answer {answer}, {error} (the native
  // failure text) or {sequence: [...]} (one entry per call, the last repeating); others answer 404.
  if (config.workspaceRoutes) {
    const recorded = [];
    const used = new Map();
    window.__fakeWorkspaceCalls = recorded;
    // A "*" segment of a route's path stands for any one segment.
    const wildcards = Object.keys(config.workspaceRoutes).filter((k) => k.includes("*"));
    const wildcardRoute = (key) => {
      const parts = key.split("/");
      const match = wildcards.find((k) => {
        const pattern = k.split("/");
        return pattern.length === parts.length && pattern.every((p, i) => p === "*" || p === parts[i]);
      });
      return match ? config.workspaceRoutes[match] : undefined;
    };
    const route = (command) => (args) => {
      const request = args.request;
      recorded.push({ command, workspaceId: args.workspaceId, ...request });
      const key = `${request.method} ${request.path.split("?")[0]}`;
      let entry = config.workspaceRoutes[key] ?? wildcardRoute(key);
      if (entry && entry.sequence) {
        const index = used.get(key) ?? 0;
        used.set(key, index + 1);
        entry = entry.sequence[Math.min(index, entry.sequence.length - 1)];
      }
      if (!entry) return Promise.reject("[workspace-http-status:404] Nicht gefunden.");
      if (entry.error) return Promise.reject(entry.error);
      return entry.answer ?? null;
    };
    answers.quorin_workspace_identity_request = route("identity");
    answers.quorin_workspace_request = route("workspace");
    answers.quorin_workspace_select = ({ workspaceId }) => {
      recorded.push({ command: "select", workspaceId });
      return { expiresAtUtc: "2099-01-01T00:00:00Z", access: {} };
    };
    answers.quorin_workspace_clear = () => {
      recorded.push({ command: "clear" });
      return null;
    };
  }
  // Every call with the user signed in at the host when it arrived; commands in config.hold answer
  // their first call only when __fakeRelease(command) is called.
  const log = [];
  const held = new Map();
  window.__fakeShellLog = log;
  window.__fakeRelease = (command) => held.get(command)?.();
  window.__fakeExpire = () => {
    signedIn = false;
    expired = true;
  };
  const sessionBound = new Set(["quorin_api_request", "quorin_workspace_request", "quorin_workspace_identity_request", "quorin_upload_file"]);
  window.__fakeShellCalls = calls;
  window.__fakeShellEmit = (event, payload) => {
    for (const entry of listeners.values()) if (entry.event === event) entry.handler(payload);
  };
  window.__QUORIN_SHELL__ = {
    invoke(command, args) {
      calls.push(command);
      const request = args && args.request;
      log.push({ command, user: signedIn ? session.session.userId : null, path: request && request.path ? `${request.method} ${request.path}` : undefined });
      if (expired && sessionBound.has(command)) return Promise.reject("Die Quorin-Sitzung ist abgelaufen.");
      const answer = answers[command];
      if (!answer) return Promise.reject(`unknown command ${command}`);
      const run = () => {
        try {
          return Promise.resolve(answer(args));
        } catch (error) {
          return Promise.reject(error);
        }
      };
      if ((config.hold || []).includes(command) && !held.has(command))
        return new Promise((resolve) => held.set(command, () => resolve(run())));
      return run();
    },
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return Promise.resolve(id);
    },
    unlisten(_event, id) {
      listeners.delete(id);
      return Promise.resolve();
    },
  };
})();
