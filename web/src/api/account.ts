// Account area of the mobile-API client: profile, sign-in methods, notifications, native push,
// producer pairing and account deletion.
import { nothing, pathsOf, text, type AreaContext, type Json } from "./common";

export const accountPaths = {
  account: "/api/mobile/account",
  accountPseudo: "/api/mobile/account/pseudo",
  accountAvatar: "/api/mobile/account/avatar",
  accountEmail: "/api/mobile/account/email",
  accountPassword: "/api/mobile/account/password",
  accountPreferences: "/api/mobile/account/preferences",
  accountNotificationPhone: "/api/mobile/account/notification-phone",
  accountMethods: "/api/mobile/account/methods",
  accountEmailStart: "/api/mobile/account/methods/email/start",
  accountEmailVerify: "/api/mobile/account/methods/email/verify",
  accountPhoneStart: "/api/mobile/account/methods/phone/start",
  accountPhoneVerify: "/api/mobile/account/methods/phone/verify",
  notifications: "/api/mobile/notifications",
  notificationRead: "/api/mobile/notifications/{notificationId}/read",
  producerPairingRedeem: "/api/mobile/producer-delegations/pairing-challenges/{producerId}/{challengeId}/redeem",
} as const;

const at = pathsOf(accountPaths);

export interface AccountProfile {
  displayName?: string;
  pseudo: string;
  avatarUrl: string;
  email?: string;
  primaryPhoneNumber?: string;
  requiresProfileCompletion?: boolean;
}

export interface AccountDeletionStatusRecord {
  operationId: string;
  status: string;
  message: string;
  completionBlockers?: string[];
}

function mapProfile(account: Json): AccountProfile {
  const pseudo = text(account.pseudo);
  const bare = pseudo.startsWith("@") ? pseudo.slice(1) : pseudo;
  return {
    displayName: account.pseudo,
    pseudo: pseudo ? `@${bare}` : "",
    avatarUrl: account.avatarUrl || "",
    email: account.email,
    primaryPhoneNumber: account.primaryPhoneNumber,
    requiresProfileCompletion: account.requiresProfileCompletion,
  };
}

export function createAccountApi({ send, invoke }: AreaContext) {
  const area = {
    async getProfile(): Promise<AccountProfile> {
      return mapProfile((await send("GET", at("account"))) ?? {});
    },

    async saveProfile(profile: { pseudo?: string; email?: string }): Promise<AccountProfile> {
      const account: Json = (await send("GET", at("account"))) ?? {};
      const raw = text(profile.pseudo);
      const pseudo = (raw.startsWith("@") ? raw.slice(1) : raw).trim();
      if (pseudo && pseudo !== account.pseudo) await send("PATCH", at("accountPseudo"), { pseudo });
      const email = text(profile.email).trim();
      if (email && email !== account.email) await send("PATCH", at("accountEmail"), { email });
      return area.getProfile();
    },

    updateProfileAvatar: (imageId: string) => send("PATCH", at("accountAvatar"), { imageId }),
    deleteProfileAvatar: () => send("DELETE", at("accountAvatar")),

    async getAccountSummary(): Promise<Json> {
      const account: Json = (await send("GET", at("account"))) ?? {};
      return { ...account, avatarUrl: account.avatarUrl ?? "", linkedAuthMethods: account.linkedAuthMethods ?? [] };
    },

    updatePassword: (password: string, passwordRepeat: string) =>
      send("PATCH", at("accountPassword"), { password, passwordRepeat }),
    updateAccountPreferences: (newsletterEnabled: boolean, missingYouEnabled: boolean) =>
      send("PATCH", at("accountPreferences"), { newsletterEnabled, missingYouEnabled }),
    updateNotificationPhone: (notificationPhoneNumber: string) =>
      send("PATCH", at("accountNotificationPhone"), { notificationPhoneNumber }),
    unlinkAuthMethod: (provider: string, value: string) => send("DELETE", at("accountMethods"), { provider, value }),
    startEmailLink: (email: string) => send("POST", at("accountEmailStart"), { email }),
    verifyEmailLink: (email: string, code: string) => send("POST", at("accountEmailVerify"), { email, code }),
    startPhoneLink: (phoneNumber: string) => send("POST", at("accountPhoneStart"), { phoneNumber }),
    verifyPhoneLink: (phoneNumber: string, code: string) =>
      send("POST", at("accountPhoneVerify"), { phoneNumber, code }),

    listNotifications: () => send("GET", at("notifications")),
    markNotificationRead: (notificationId: string) =>
      nothing(send("POST", at("notificationRead", { notificationId }))),

    registerNativePush: () => invoke<Json>("quorin_register_native_push"),
    getNativePushPreferences: () => invoke<Json>("quorin_get_native_push_preferences"),
    updateNativePushPreferences: (enabled: boolean) =>
      invoke<Json>("quorin_update_native_push_preferences", { request: { messagePreviewEnabled: enabled } }),
    takeNativePushEvents: () => invoke<Json[]>("quorin_take_native_push_events"),

    redeemProducerPairingChallenge: (producerId: string, challengeId: string) =>
      send("POST", at("producerPairingRedeem", { producerId, challengeId }), {}),
    deleteAccountSecurely: () => invoke("quorin_delete_account"),
    getAccountDeletionStatus: () => invoke<AccountDeletionStatusRecord | null>("quorin_account_deletion_status"),
  };
  return area;
}
