// A fake documents service on the fake platform (fake_platform.mjs): device-code linking, token
// refresh with rotation, revocation, bootstrap and a documents list, on the documents host.
//
//   const docs = installFakeDocuments(platform);
//   docs.confirm();            // the user confirmed the pending device code in the browser
//   docs.refreshTokens         // the refresh tokens the service considers live
import { randomBytes } from "node:crypto";

const AUTH = "/api/quorin-documents-connector/auth";
const DOCS = "/api/quorin-documents-connector/documents";
const json = (status, body) => ({ status, json: body });
const problem = (status, errorCode, detail) => json(status, { errorCode, title: errorCode, detail });
const token = (prefix) => `${prefix}-${randomBytes(9).toString("base64url")}`;

export function installFakeDocuments(platform, { libraries } = {}) {
  const host = platform.hosts.documents;
  const state = {
    deviceCode: null,
    confirmed: false,
    refreshTokens: new Set(),
    accessTokens: new Set(),
    libraries: libraries ?? [{ key: "team", name: "Team-Dokumente", canContribute: true }],
  };
  const on = (method, path, handler) => platform.on(method, path, handler, host);
  const bodyOf = (req) => {
    try {
      return JSON.parse(req.body || "{}");
    } catch {
      return {};
    }
  };
  const issue = () => {
    const access = token("dat");
    const refresh = token("drt");
    state.accessTokens.add(access);
    state.refreshTokens.add(refresh);
    return json(200, { token: access, refreshToken: refresh, expiresAtUtc: "2030-01-01T00:00:00Z" });
  };
  const authorised = (req) => state.accessTokens.has((req.headers.authorization ?? "").replace(/^Bearer /, ""));

  on("POST", `${AUTH}/device/start`, (req) => {
    if (bodyOf(req).clientId !== "quorin-desktop") return problem(400, "quorin_documents_bad_client", "Unbekannter Client.");
    state.deviceCode = token("dc");
    state.confirmed = false;
    return json(200, {
      deviceCode: state.deviceCode,
      userCode: "QRDN-7K2M",
      verificationUri: `https://${host}${AUTH}/device/verify`,
      verificationUriComplete: `https://${host}${AUTH}/device/verify?user_code=QRDN-7K2M`,
      expiresAtUtc: "2030-01-01T00:10:00Z",
      intervalSeconds: 1,
    });
  });
  on("POST", `${AUTH}/device/token`, (req) => {
    const body = bodyOf(req);
    if (!state.deviceCode || body.deviceCode !== state.deviceCode) {
      return problem(400, "quorin_documents_device_code_invalid", "Der Gerätecode ist ungültig.");
    }
    if (!state.confirmed) return problem(400, "quorin_documents_authorization_pending", "Noch nicht bestätigt.");
    state.deviceCode = null;
    return issue();
  });
  on("POST", `${AUTH}/refresh`, (req) => {
    const { refreshToken } = bodyOf(req);
    if (!state.refreshTokens.delete(refreshToken)) {
      return problem(401, "quorin_documents_refresh_invalid", "Die Verknüpfung ist nicht mehr gültig.");
    }
    return issue();
  });
  on("POST", `${AUTH}/revoke`, (req) => {
    state.refreshTokens.delete(bodyOf(req).refreshToken);
    return { status: 204 };
  });
  on("GET", `${DOCS}/bootstrap`, (req) =>
    authorised(req) ? json(200, { libraries: state.libraries }) : problem(401, "unauthorised", "Nicht angemeldet."));
  on("GET", `${DOCS}/libraries/team/items`, (req) =>
    authorised(req)
      ? json(200, { items: [{ id: "doc-1", title: "Protokoll.pdf" }], folder: new URL(req.target, "https://x").searchParams.get("folder") })
      : problem(401, "unauthorised", "Nicht angemeldet."));

  return {
    state,
    get refreshTokens() {
      return state.refreshTokens;
    },
    confirm() {
      state.confirmed = true;
    },
    seedRefreshToken(value) {
      state.refreshTokens.add(value);
    },
  };
}
