import { describe, expect, test } from "vitest";
import { extractDirectoryQrToken, parseNavigationLink, parsePushActivation, type NavigationFallback } from "./navigation";

const strip = (value: unknown) => {
  if (!value) return value;
  const { id, ...rest } = value as Record<string, unknown>;
  expect(typeof id).toBe("string");
  return rest;
};

const chatFallback: NavigationFallback = { conversationId: "c_fb" };
const longToken = "t".repeat(513);

describe("parseNavigationLink", () => {
  const cases: [string, string, NavigationFallback | undefined, unknown][] = [
    ["channel with message", "quorin://workspace/ws_123/channels/ch-9?message=msg_7", undefined,
      { section: "workspaces", workspaceId: "ws_123", workspaceArea: "channel", workspaceEntityId: "ch-9", messageId: "msg_7" }],
    ["conversation target", "quorin://workspace/ws_123/conversations/cv_1", undefined,
      { section: "workspaces", workspaceId: "ws_123", workspaceArea: "conversation", workspaceEntityId: "cv_1" }],
    ["workspace home", "quorin://workspace/ws_123", undefined, { section: "workspaces", workspaceId: "ws_123", workspaceArea: "workspace" }],
    ["admin area any case", "quorin://Workspace/ws_123/ADMIN", undefined, { section: "workspaces", workspaceId: "ws_123", workspaceArea: "admin" }],
    ["task entity", "https://www.quorin.app/workspace/ws_123/tasks/t_12", undefined,
      { section: "workspaces", workspaceId: "ws_123", workspaceArea: "task", workspaceEntityId: "t_12" }],
    ["query on files refused", "quorin://workspace/ws_123/files/f_1?message=m_1", undefined, null],
    ["short message id refused", "quorin://workspace/ws_123/channels/ch-9?message=a", undefined, null],
    ["port refused", "quorin://workspace:8080/ws_123", undefined, null],
    ["port refused even with a fallback", "quorin://workspace:8080/ws_123", chatFallback, null],
    ["fragment refused", "quorin://workspace/ws_123#x", undefined, null],
    ["empty fragment refused", "quorin://workspace/ws_123#", undefined, null],
    ["empty fragment on the web address", "https://quorin.app/workspace/ws_123#", undefined, null],
    ["empty port is no port", "quorin://workspace:/ws_123", undefined, { section: "workspaces", workspaceId: "ws_123", workspaceArea: "workspace" }],
    ["short workspace id gives null, not the fallback", "quorin://workspace/ab", chatFallback, null],
    ["unknown area", "quorin://workspace/ws_123/boards/b_12", undefined, null],
    ["bare path on web address", "/workspace/ws_123", undefined, { section: "workspaces", workspaceId: "ws_123", workspaceArea: "workspace" }],
    ["other https host", "https://example.org/workspace/ws_123", undefined, null],
    ["language prefix blocks workspace", "/de/workspace/ws_123", undefined, null],
    ["invitation", "/de/messenger?workspaceInvitation=ws_123&invitation=inv_456", undefined,
      { section: "chats", workspaceInvitation: { workspaceId: "ws_123", invitationId: "inv_456" } }],
    ["invitation scheme", "quorin://messenger?workspaceInvitation=ws_123&invitation=inv_456", undefined,
      { section: "chats", workspaceInvitation: { workspaceId: "ws_123", invitationId: "inv_456" } }],
    ["invitation third parameter", "/messenger?workspaceInvitation=ws_123&invitation=inv_456&x=1", undefined, null],
    ["invitation repeated", "/messenger?workspaceInvitation=ws_123&invitation=inv_456&invitation=inv_457", undefined, null],
    ["invitation fragment", "/messenger?workspaceInvitation=ws_123&invitation=inv_456#top", undefined, null],
    ["invitation empty fragment", "/messenger?workspaceInvitation=ws_123&invitation=inv_456#", undefined, null],
    ["invitation with a port", "quorin://messenger:9?workspaceInvitation=ws_123&invitation=inv_456", undefined, null],
    ["invitation on other host", "https://evil.example/messenger?workspaceInvitation=ws_123&invitation=inv_456", chatFallback, null],
    ["internal documents", "quorin://internal/documents", undefined, { section: "library", internalDocuments: true }],
    ["internal documents path", "/Internal/Documents", undefined, { section: "library", internalDocuments: true }],
    ["internal documents, port not looked at", "quorin://internal:7/documents#x", undefined, { section: "library", internalDocuments: true }],
    ["producer link", "quorin://producer-link/prod_1/chal_2", undefined,
      { section: "chats", producerId: "prod_1", producerPairingChallengeId: "chal_2" }],
    ["producer link, port not looked at", "quorin://producer-link:9/prod_1/chal_2", undefined,
      { section: "chats", producerId: "prod_1", producerPairingChallengeId: "chal_2" }],
    ["producer link with query", "quorin://producer-link/prod_1/chal_2?x=1", undefined, null],
    ["qr invite", "https://quorin.app/qr-invites/abc.d~e", undefined, { section: "chats", directoryQrToken: "abc.d~e" }],
    ["qr token too long", `/qr-invites/${longToken}`, undefined, null],
    ["call offers", "quorin://calls/offers/o_1", undefined, { section: "chats", offerId: "o_1" }],
    ["call", "/call/o_1", undefined, { section: "chats", offerId: "o_1" }],
    ["call offers with fallback", "/calls/offers", { offerId: "o_fb" }, { section: "chats", offerId: "o_fb" }],
    ["chat and message", "/chats/c_1/messages/m_1", undefined, { section: "chats", conversationId: "c_1", messageId: "m_1" }],
    ["chat with query message", "/chats/c_1?messageId=m_2", undefined, { section: "chats", conversationId: "c_1", messageId: "m_2" }],
    ["chats with fallback", "/chats", chatFallback, { section: "chats", conversationId: "c_fb" }],
    ["any host for chats", "quorin://conversation/abc", undefined, { section: "chats", conversationId: "abc" }],
    ["malformed escape gives fallback", "/chats/%E0%A4%A", chatFallback, { section: "chats", conversationId: "c_fb" }],
    ["not a url gives fallback", "not a link", chatFallback, { section: "chats", conversationId: "c_fb" }],
    ["empty gives fallback", "   ", chatFallback, { section: "chats", conversationId: "c_fb" }],
    ["nothing matched, no fallback", "quorin://settings", undefined, null],
  ];
  test.each(cases)("%s", (_name, link, fallback, expected) => {
    expect(strip(parseNavigationLink(link, fallback))).toEqual(expected);
  });

  test("every request gets a new id", () => {
    const a = parseNavigationLink("/chats/c_1");
    const b = parseNavigationLink("/chats/c_1");
    expect(a?.id).not.toBe(b?.id);
  });
});

describe("parsePushActivation", () => {
  const cases: [string, unknown, unknown][] = [
    ["clicked in capitals with blanks", { activation: "  CLICKED ", deepLink: "/chats/c_1" }, { section: "chats", conversationId: "c_1" }],
    ["lower-case deeplink key", { activation: "clicked", deeplink: "/calls/o_9" }, { section: "chats", offerId: "o_9" }],
    ["other activation", { activation: "dismissed", deepLink: "/chats/c_1" }, null],
    ["no activation", { deepLink: "/chats/c_1" }, null],
    ["a number", 5, null],
    ["a text", "clicked", null],
    ["null", null, null],
    ["empty link, conversation id", { activation: "clicked", deepLink: "", conversationId: " c_2 " }, { section: "chats", conversationId: "c_2" }],
  ];
  test.each(cases)("%s", (_name, event, expected) => {
    expect(strip(parsePushActivation(event))).toEqual(expected);
  });
});

test.each([
  ["https://quorin.app/qr-invites/tok_1", "tok_1"],
  ["quorin://invite/tok.2", "tok.2"],
  ["bare~token", "bare~token"],
  ["/qr-invites/", ""],
  ["has space", ""],
  ["quorin://qr-invites/Tok_3", "Tok_3"],
  ["QUORIN://QR-INVITES/Tok_3", "Tok_3"],
  ["https://quorin.app/de/QR-Invites/Tok_3?x=1", "Tok_3"],
  ["/invite/Tok_3", "Tok_3"],
  ["  Tok_3  ", "Tok_3"],
  ["https://quorin.app/qr-invites/a%2Fb", ""],
  ["a/b", ""],
  ["x".repeat(512), "x".repeat(512)],
  ["x".repeat(513), ""],
  [`https://quorin.app/qr-invites/${"x".repeat(513)}`, ""],
  ["", ""],
])("extractDirectoryQrToken(%s)", (input, token) => {
  expect(extractDirectoryQrToken(input)).toBe(token);
});
