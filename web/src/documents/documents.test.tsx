import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { installFakeShell, Rejection, type Answer } from "../test/fakeShell";
import { DocumentsConnectorScreen } from "./DocumentsConnectorScreen";
import { formatDocumentSize, isTrustedVerificationAddress, uploadToTeamDocuments } from "./documentsApi";

const record = { uploadToken: "tok_1", fileName: "plan.pdf", contentType: "application/pdf", sizeBytes: 1200, sha256: "ab12" };
const libraries = [
  { key: "lib_a", name: "Handbuch", description: "", accessLevel: "Lesen", canContribute: false },
  { key: "lib_b", name: "Projekte", description: "Laufende Projekte", accessLevel: "Beitragen", canContribute: true },
];
const linkedStatus = { linked: true, bootstrap: { libraries } };
const rootListing = {
  folders: [{ id: "f1", name: "Verträge" }],
  documents: [{ id: "d1", title: "Leitfaden", fileName: "leitfaden.pdf", sizeBytes: 1_500_000, currentVersionNumber: 3 }],
  breadcrumbs: [],
};
const start = { pending: true, userCode: "QRN-4821", verificationUriComplete: "https://documents.quorin.app/api/quorin-documents-connector/auth/device/verify?code=QRN-4821", expiresAtUtc: null, intervalSeconds: 5 };

/** documents_request answered by "METHOD path" from a table; a Rejection in it rejects. */
function documentsRoutes(routes: Record<string, unknown>): Answer {
  return (args) => {
    const request = (args as { request: { method: string; path: string } }).request;
    const key = `${request.method} ${request.path}`;
    if (!(key in routes)) return new Rejection(`no route ${key}`);
    const value = routes[key];
    return typeof value === "function" ? value() : value;
  };
}
const drive = (library: string, folder?: string) =>
  `GET /api/quorin-documents-connector/documents/drive?view=my&library=${library}${folder ? `&folder=${folder}` : ""}`;
const flush = () => act(() => vi.advanceTimersByTimeAsync(0));

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("linking by device code", () => {
  test("start shows the code, a pending poll keeps it, the confirmed link shows the first library's root", async () => {
    let linked = false;
    const polls: unknown[] = [{ pending: true }, { linked: true }];
    const shell = installFakeShell({
      documents_status: () => (linked ? linkedStatus : { linked: false }),
      documents_link_start: start,
      documents_link_poll: () => {
        const answer = polls.shift();
        if ((answer as { linked?: boolean }).linked) linked = true;
        return answer;
      },
      documents_request: documentsRoutes({ [drive("lib_a")]: rootListing }),
    });
    render(<DocumentsConnectorScreen onClose={() => undefined} />);
    expect(screen.getByText("Verbindung wird geprüft …")).toBeInTheDocument();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Team-Dokumente verbinden" }));
    await flush();
    expect(screen.getByTestId("documents-user-code")).toHaveTextContent("QRN-4821");

    await act(() => vi.advanceTimersByTimeAsync(4999));
    expect(shell.callsOf("documents_link_poll")).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(shell.callsOf("documents_link_poll")).toHaveLength(1);
    expect(screen.getByTestId("documents-user-code")).toBeInTheDocument();

    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(screen.getByRole("status")).toHaveTextContent("Team-Dokumente ist verbunden.");
    expect(screen.getByText("Handbuch")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Leitfaden/ })).toHaveTextContent("1.5 MB · v3");
    expect(screen.queryByTestId("documents-user-code")).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(shell.callsOf("documents_link_poll")).toHaveLength(2);
  });

  test.each([
    [0, 2000],
    [1, 2000],
    [10, 10_000],
  ])("an interval of %i s polls every %i ms", async (intervalSeconds, period) => {
    const shell = installFakeShell({
      documents_status: { linked: false },
      documents_link_start: { ...start, intervalSeconds },
      documents_link_poll: { pending: true },
    });
    render(<DocumentsConnectorScreen onClose={() => undefined} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Team-Dokumente verbinden" }));
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(period * 3));
    expect(shell.callsOf("documents_link_poll")).toHaveLength(3);
  });

  test("a poll failure drops the code, stops polling and offers connect again with the native text", async () => {
    const shell = installFakeShell({
      documents_status: { linked: false },
      documents_link_start: start,
      documents_link_poll: new Rejection("Die Dorvi-Documents-Verknüpfung ist abgelaufen."),
    });
    render(<DocumentsConnectorScreen onClose={() => undefined} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Team-Dokumente verbinden" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Status prüfen" }));
    await flush();
    expect(screen.getByRole("status")).toHaveTextContent("Die Dorvi-Documents-Verknüpfung ist abgelaufen.");
    expect(screen.queryByTestId("documents-user-code")).toBeNull();
    expect(screen.getByRole("button", { name: "Team-Dokumente verbinden" })).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(shell.callsOf("documents_link_poll")).toHaveLength(1);
  });

  test("reopen opens only the service's verification page and shows the opener's refusal", async () => {
    const shell = installFakeShell({
      documents_status: { linked: false },
      documents_link_start: start,
      "plugin:opener|open_url": new Rejection("Not allowed to open url"),
    });
    render(<DocumentsConnectorScreen onClose={() => undefined} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Team-Dokumente verbinden" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Freigabe erneut öffnen" }));
    await flush();
    expect(shell.callsOf("plugin:opener|open_url")[0].args).toEqual({ url: start.verificationUriComplete });
    expect(screen.getByRole("status")).toHaveTextContent("Not allowed to open url");
  });
});

test.each([
  ["https://documents.quorin.app/api/quorin-documents-connector/auth/device/verify?code=1", true],
  ["https://documents.quorin.app:8443/api/quorin-documents-connector/auth/device/verify", false],
  ["http://documents.quorin.app/api/quorin-documents-connector/auth/device/verify", false],
  ["https://evil.example/api/quorin-documents-connector/auth/device/verify", false],
  ["https://documents.quorin.app/api/quorin-documents-connector/auth/device/verify/x", false],
  ["https://u:p@documents.quorin.app/api/quorin-documents-connector/auth/device/verify", false],
  ["not a url", false],
])("verification address %s trusted: %s", (address, trusted) => {
  expect(Boolean(isTrustedVerificationAddress(address, "https://documents.quorin.app"))).toBe(trusted);
});

test.each([
  [400, "1 KB"],
  [999, "1 KB"],
  [1_500_000, "1.5 MB"],
  [2_000_000_000, "2.0 GB"],
])("%i bytes show as %s", (bytes, text) => expect(formatDocumentSize(bytes)).toBe(text));

describe("the linked screen", () => {
  test("libraries, folders, back, read-only and the newest version's download", async () => {
    const shell = installFakeShell({
      documents_status: linkedStatus,
      documents_open_download: null,
      documents_request: documentsRoutes({
        [drive("lib_a")]: rootListing,
        [drive("lib_b")]: { folders: [{ id: "f9", name: "Angebote" }], documents: [], breadcrumbs: [] },
        [drive("lib_b", "f9")]: { folders: [], documents: [], breadcrumbs: [{ id: "f9" }] },
        "GET /api/quorin-documents-connector/documents/d1": { versions: [{ id: "v1", versionNumber: 1 }, { id: "v3", versionNumber: 3 }, { id: "v2", versionNumber: 2 }] },
        "GET /api/quorin-documents-connector/documents/d1/versions/v3/download": { downloadUrl: "https://vault.example/d1-v3" },
      }),
    });
    render(<DocumentsConnectorScreen onClose={() => undefined} />);
    await flush();
    expect(screen.getByText("Nur lesen")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: /Leitfaden/ }));
    await flush();
    expect(shell.callsOf("documents_open_download")[0].args).toEqual({ url: "https://vault.example/d1-v3" });

    fireEvent.change(screen.getByRole("combobox", { name: "Bibliothek" }), { target: { value: "lib_b" } });
    await flush();
    expect(screen.getByText("Laufende Projekte")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Datei hinzufügen" })).toBeEnabled();
    fireEvent.click(screen.getByRole("button", { name: /Angebote/ }));
    await flush();
    expect(screen.queryByRole("button", { name: /Angebote/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Zurück" }));
    await flush();
    expect(screen.getByRole("button", { name: /Angebote/ })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Zurück" })).toBeNull();
  });

  test.each([
    ["null among the folders", { ...rootListing, folders: [null, ...rootListing.folders, { name: "ohne Id" }] }, ["Verträge", "Leitfaden"]],
    ["folders as an object", { ...rootListing, folders: { id: "f9", name: "Objekt" } }, ["Leitfaden"]],
    ["documents holding a text and null", { ...rootListing, documents: ["d9", null, ...rootListing.documents] }, ["Verträge", "Leitfaden"]],
  ])("a listing with %s shows its good entries", async (_name, listing, shown) => {
    installFakeShell({
      documents_status: { linked: true, bootstrap: { libraries: [null, ...libraries] } },
      documents_request: documentsRoutes({ [drive("lib_a")]: listing }),
    });
    render(<DocumentsConnectorScreen onClose={() => undefined} />);
    await flush();
    const cards = screen.getAllByRole("button", { name: /./ }).filter((b) => b.classList.contains("documents-card"));
    expect(cards.map((card) => card.querySelector(".documents-card-name")?.textContent)).toEqual(shown);
    expect(screen.getByRole("option", { name: /Handbuch/ })).toBeInTheDocument();
  });

  test("a failed request shows the native text and keeps the listing", async () => {
    installFakeShell({
      documents_status: linkedStatus,
      documents_request: documentsRoutes({
        [drive("lib_a")]: rootListing,
        "GET /api/quorin-documents-connector/documents/d1": new Rejection("Dorvi Documents konnte die Anfrage nicht verarbeiten."),
      }),
    });
    render(<DocumentsConnectorScreen onClose={() => undefined} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: /Leitfaden/ }));
    await flush();
    expect(screen.getByRole("status")).toHaveTextContent("Dorvi Documents konnte die Anfrage nicht verarbeiten.");
    expect(screen.getByRole("button", { name: /Leitfaden/ })).toBeInTheDocument();
  });

  test("a failed status shows the native text", async () => {
    installFakeShell({ documents_status: new Rejection("Betriebssystem-Schlüsselbund ist nicht verfügbar: locked") });
    render(<DocumentsConnectorScreen onClose={() => undefined} />);
    await flush();
    expect(screen.getByRole("status")).toHaveTextContent("Betriebssystem-Schlüsselbund ist nicht verfügbar: locked");
  });

  test("disconnect unlinks and returns to the onboarding", async () => {
    const shell = installFakeShell({
      documents_status: linkedStatus,
      documents_unlink: { linked: false },
      documents_request: documentsRoutes({ [drive("lib_a")]: rootListing }),
    });
    render(<DocumentsConnectorScreen onClose={() => undefined} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Trennen" }));
    await flush();
    expect(shell.callsOf("documents_unlink")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Team-Dokumente verbinden" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /Leitfaden/ })).toBeNull();
  });

  test("adding a file waits out the malware scan, then shows the notice and reloads", async () => {
    const completions = [new Rejection("quorin_documents_malware_scan_pending"), new Rejection("quorin_documents_malware_scan_pending"), {}];
    let listed = 0;
    const shell = installFakeShell({
      documents_status: { linked: true, bootstrap: { libraries: [libraries[1]] } },
      quorin_pick_document_file: record,
      quorin_upload_file: null,
      documents_request: documentsRoutes({
        [drive("lib_b")]: () => (listed++, rootListing),
        "POST /api/quorin-documents-connector/documents/uploads/prepare": { url: "https://storage.example/put", headers: { "Content-Type": "application/pdf" }, intentId: "in/1" },
        "POST /api/quorin-documents-connector/documents/uploads/in%2F1/complete": () => completions.shift(),
      }),
    });
    render(<DocumentsConnectorScreen onClose={() => undefined} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Datei hinzufügen" }));
    await flush();
    expect(screen.getByRole("button", { name: "Datei hinzufügen" })).toBeDisabled();
    await act(() => vi.advanceTimersByTimeAsync(4000));
    expect(screen.getByRole("status")).toHaveTextContent("plan.pdf wurde sicher in Team-Dokumente gespeichert.");
    expect(listed).toBe(2);
    expect(shell.callsOf("quorin_upload_file")[0].args).toEqual({
      request: { uploadToken: "tok_1", url: "https://storage.example/put", method: "PUT", headers: { "Content-Type": "application/pdf" } },
    });
    const prepare = shell.callsOf("documents_request").map((c) => (c.args as { request: { path: string; body?: Record<string, unknown> } }).request).find((r) => r.path.endsWith("/prepare"))!;
    expect(prepare.body).toMatchObject({ libraryKey: "lib_b", folderId: null, title: "plan.pdf", tags: ["quorin", "quorin-desktop"], comment: "Aus Quorin Desktop hinzugefügt" });
    expect(prepare.body!.sourceId).toMatch(/^(windows|macos):[0-9a-f]{32}$/);
    expect(prepare.body!.idempotencyKey).toBe(`quorin:${prepare.body!.sourceId}:ab12`);
  });
});

describe("uploadToTeamDocuments", () => {
  test("without an upload address it fails before uploading", async () => {
    const shell = installFakeShell({ documents_request: { intentId: "i1" }, quorin_upload_file: null });
    await expect(uploadToTeamDocuments(record, "lib", "", "windows:x")).rejects.toBe("Team-Dokumente hat keine Uploadadresse geliefert.");
    expect(shell.callsOf("quorin_upload_file")).toHaveLength(0);
  });

  test("a pending scan is retried until 180 s after the upload; another failure ends at once", async () => {
    let completes = 0;
    installFakeShell({
      quorin_upload_file: null,
      documents_request: documentsRoutes({
        "POST /api/quorin-documents-connector/documents/uploads/prepare": { uploadUrl: "https://s/1", intentId: "i1" },
        "POST /api/quorin-documents-connector/documents/uploads/i1/complete": () => (completes++, new Rejection("quorin_documents_malware_scan_pending")),
      }),
    });
    const pending = uploadToTeamDocuments(record, "lib", "f", "windows:x");
    const settled = expect(pending).rejects.toBe("quorin_documents_malware_scan_pending");
    await vi.advanceTimersByTimeAsync(181_000);
    await settled;
    expect(completes).toBeGreaterThanOrEqual(90);
    expect(completes).toBeLessThanOrEqual(92);

    let other = 0;
    installFakeShell({
      quorin_upload_file: null,
      documents_request: documentsRoutes({
        "POST /api/quorin-documents-connector/documents/uploads/prepare": { uploadUrl: "https://s/1", intentId: "i1" },
        "POST /api/quorin-documents-connector/documents/uploads/i1/complete": () => (other++, new Rejection("Die Datei ist zu groß.")),
      }),
    });
    await expect(uploadToTeamDocuments(record, "lib", "", "windows:x")).rejects.toBe("Die Datei ist zu groß.");
    expect(other).toBe(1);
  });
});
