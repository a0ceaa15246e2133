// The administration screen's one-change-at-a-time runner, as its parts receive it.

/** Runs one change at a time; resolves false from the action to say that nothing was done. */
export type RunAdminAction = (action: () => Promise<boolean | void>, successText: string) => Promise<void>;
