// The one table of mobile-API paths, assembled from the areas that own them.
import { accountPaths } from "./account";
import { callPaths } from "./calls";
import { channelPaths } from "./channels";
import { fillPath } from "./common";
import { libraryPaths } from "./library";
import { messengerPaths } from "./messenger";

export { withQuery } from "./common";

export const MobileApiPaths = {
  ...messengerPaths,
  ...accountPaths,
  ...channelPaths,
  ...libraryPaths,
  ...callPaths,
} as const;

export type MobileApiPathKey = keyof typeof MobileApiPaths;

/** Fills a path template: {name} URL-component encoded, {name}* as it is; a missing value is refused. */
export function mobileApiPath(key: MobileApiPathKey, values: Record<string, string | number> = {}): string {
  return fillPath(MobileApiPaths[key], values);
}
