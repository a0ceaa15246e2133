// The credential-store entries of the program in test mode, through secret-tool on the test's
// Secret Service (the run's, or a private bus's with `env`: { ...process.env, ...home, ...bus.env }).
import { execFileSync } from "node:child_process";

export const TEST_SERVICE = "app.quorin.desktop.lifecycle-test";

export function storeSecret(account, value, { service = TEST_SERVICE, env } = {}) {
  execFileSync("secret-tool", ["store", "--label=quorin-e2e", "service", service, "account", account], { input: value, env });
}

export function lookupSecret(account, { service = TEST_SERVICE, env } = {}) {
  try {
    return execFileSync("secret-tool", ["lookup", "service", service, "account", account], { encoding: "utf8", env });
  } catch {
    return null; // not found
  }
}

export function clearSecrets(accounts, { service = TEST_SERVICE, env } = {}) {
  for (const account of accounts) {
    try {
      execFileSync("secret-tool", ["clear", "service", service, "account", account], { env });
    } catch {
      /* nothing stored */
    }
  }
}
