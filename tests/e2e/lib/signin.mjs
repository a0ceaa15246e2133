// A program that starts signed in: a private bus whose unlocked keyring holds a stored sign-in, and the
// fake mobile API's refresh and producer-delegation answers for it.
import { storeSecret } from "./secrets.mjs";
import { startPrivateBus } from "../../fakes/fake_notifications.mjs";

export async function signedInBus(platform, home, { userId, name }) {
  const bus = await startPrivateBus({ keyring: true, home });
  const secrets = { env: { ...process.env, ...home, ...bus.env } };
  storeSecret("refresh-token", `rt-${name}`, secrets);
  storeSecret("installation-id", `e2e0${name}0installation`.padEnd(31, "0"), secrets);
  platform.on("POST", "/api/mobile/auth/refresh", {
    status: 200,
    json: { accessToken: `at-${name}`, refreshToken: `rt-${name}`, expiresInSeconds: 3600, session: { userId } },
  });
  platform.on("GET", "/api/mobile/producer-delegations", { status: 200, json: { delegations: [] } });
  return bus;
}
