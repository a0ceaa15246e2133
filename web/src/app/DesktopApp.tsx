import { useCallback, useEffect, useRef, useState } from "react";
import { useMobileApiClient } from "../api/client";
import { useSyncStatus } from "../api/syncStatus";
import { AppFrame } from "../frame/AppFrame";
import { useLocale } from "../i18n/locale";
import { makeNavigationRequest, parseNavigationLink, type NavigationRequest } from "../links/navigation";
import { displayText, isDesktopShell, listenWhileActive, plugins, shellEvents } from "../shell/shell";
import { LoginScreen } from "../signin/LoginScreen";
import { useDesktopAuth } from "../signin/DesktopAuthProvider";
import { BrandMark } from "../ui/BrandMark";
import { useDesktopUpdate } from "../updates/DesktopUpdateProvider";
import { HelpAndUpdatesScreen } from "../updates/HelpAndUpdatesScreen";
import { startUpdatePolling } from "../updates/polling";
import { ReleaseNotice } from "../updates/ReleaseNotice";
import { NotificationPopover, type NativePushRegistration } from "../notifications/NotificationPopover";
import { NativeWorkspaceNotifier } from "../notifications/NativeWorkspaceNotifier";
import { holdBackgroundRuntimeLock, reconcileAutostart, restoreVisibleRestart } from "../shell/runtime";
import { AccountScreen } from "../account/AccountScreen";
import { ProducerPairingDialog } from "../account/ProducerPairingDialog";
import { ChannelsScreen, MediaLibraryScreen, MessengerScreen } from "./sectionPanels";
import { applyTheme, storeTheme, type Theme } from "../frame/theme";
import { showsWorkspaceShell, workspaceAreaForSection, workspaceAreaForTarget } from "../workspace/navigation";
import type { WorkspaceSummary } from "../workspace/types";
import { WorkspaceInvitationInbox } from "../workspace/WorkspaceInvitationInbox";
import { useWorkspaces } from "../workspace/WorkspaceProvider";
import { WorkspaceShell } from "./workspaceAreas";
import { ScreenBoundary, type ScreenName } from "./ScreenBoundary";
import { FeatureErrorBoundary } from "../ui/FeatureErrorBoundary";

export function DesktopOnlyView() {
  const { t } = useLocale();
  return (
    <main className="desktop-only-view">
      <BrandMark size={56} />
      <h1>Quorin Desktop</h1>
      <p>
        {t(
          "Diese Oberfläche ist ausschließlich in der signierten Desktop-App verfügbar.",
          "This interface is only available in the signed desktop app.",
          "Esta interfaz solo está disponible en la aplicación de escritorio firmada.",
        )}
      </p>
    </main>
  );
}

export type NativePushResult = NativePushRegistration;

const notOpenedText = "Dieser Workspace konnte nicht geöffnet werden.";

export function DesktopApp() {
  const [shell] = useState(isDesktopShell);
  const { t } = useLocale();
  const { authenticated, session } = useDesktopAuth();
  const client = useMobileApiClient();
  const { workspaces, activeWorkspace, loading, canCreateWorkspace, select, usePersonal } = useWorkspaces();
  const syncStatus = useSyncStatus();
  const { status: updateStatus, checkNow } = useDesktopUpdate();
  const latestUpdateStatus = useRef(updateStatus);
  latestUpdateStatus.current = updateStatus;

  const [section, setSection] = useState("chats");
  const [request, setRequest] = useState<NavigationRequest | null>(null);
  const epoch = useRef(0);
  const handled = useRef(new Set<string>());
  const [workspaceError, setWorkspaceError] = useState("");
  const [pendingWorkspaceId, setPendingWorkspaceId] = useState<string | null>(null);
  const [popoverOpen, setPopoverOpen] = useState(false);
  // The section stays through a sign-out, so that the same user comes back to it; another user
  // starts in the chats.
  const signedInUser = authenticated ? String(session?.userId ?? "") : null;
  const [sectionUser, setSectionUser] = useState<string | null>(null);
  if (signedInUser !== null && signedInUser !== sectionUser) {
    if (sectionUser !== null) {
      setSection("chats");
      setRequest(null);
    }
    setSectionUser(signedInUser);
  }
  const bell = useRef<HTMLButtonElement>(null);
  const [personalUnread, setPersonalUnread] = useState(0);
  const [workspaceUnread, setWorkspaceUnread] = useState(0);
  const [nativePush, setNativePush] = useState<NativePushResult | null>(null);
  const [theme, setTheme] = useState<Theme>(() =>
    document.documentElement.dataset.theme === "dark" ? "dark" : "light",
  );

  const navigateTo = useCallback(
    (next: NavigationRequest) => {
      epoch.current += 1;
      setPendingWorkspaceId(null);
      setWorkspaceError("");
      if (!next.workspaceId) usePersonal({ persist: false });
      setSection(next.workspaceId ? workspaceAreaForTarget(next.workspaceArea) : next.section);
      setRequest(next);
      setPopoverOpen(false);
    },
    [usePersonal],
  );

  const closePopover = useCallback(() => setPopoverOpen(false), []);

  const markNavigationHandled = useCallback((id: string) => {
    setRequest((current) => (current && current.id === id ? null : current));
  }, []);

  const openNotifications = useCallback(() => {
    if (!activeWorkspace) {
      setPopoverOpen((open) => !open);
      return;
    }
    navigateTo(
      makeNavigationRequest({
        section: "workspaces",
        workspaceId: activeWorkspace.workspaceId,
        workspaceArea: "notifications",
      }),
    );
  }, [activeWorkspace, navigateTo]);

  const toggleTheme = useCallback(() => {
    const next = theme === "dark" ? "light" : "dark";
    applyTheme(next);
    storeTheme(next);
    setTheme(next);
  }, [theme]);

  const clearNavigation = () => {
    epoch.current += 1;
    setPendingWorkspaceId(null);
    setWorkspaceError("");
    setRequest(null);
  };

  const onSectionChange = (next: string) => {
    clearNavigation();
    setSection(next);
  };

  const onUsePersonal = () => {
    clearNavigation();
    usePersonal({ persist: true });
    setSection("chats");
  };

  const onCreateWorkspace = () => {
    if (!canCreateWorkspace) return;
    clearNavigation();
    usePersonal({ persist: true });
    setSection("workspaces");
  };

  const onUseWorkspace = (workspace: WorkspaceSummary) => {
    epoch.current += 1;
    const mine = epoch.current;
    setPendingWorkspaceId(workspace.workspaceId);
    setWorkspaceError("");
    setRequest(null);
    select(workspace, { persist: true }).then(
      (ok) => {
        if (epoch.current !== mine) return;
        if (ok) setSection("chats");
        else setWorkspaceError(t(notOpenedText, "This workspace could not be opened.", "No se pudo abrir este workspace."));
        setPendingWorkspaceId(null);
      },
      () => {
        if (epoch.current !== mine) return;
        setWorkspaceError(t(notOpenedText, "This workspace could not be opened.", "No se pudo abrir este workspace."));
        setPendingWorkspaceId(null);
      },
    );
  };

  // 1. Theme command; the shell refuses it and the failure is ignored.
  useEffect(() => {
    if (!shell) return;
    plugins.setAppTheme(theme).catch(() => undefined);
  }, [shell, theme]);

  // 2. Autostart reconcile.
  useEffect(() => {
    reconcileAutostart(shell).catch(() => undefined);
  }, [shell]);

  // 3. Background web lock while mounted.
  useEffect(() => holdBackgroundRuntimeLock(shell), [shell]);

  // 4. Visible restart.
  useEffect(() => {
    restoreVisibleRestart(shell).catch(() => undefined);
  }, [shell]);

  // 5. Native push registration at every sign-in.
  useEffect(() => {
    if (!shell || !authenticated) return;
    let active = true;
    client.registerNativePush().then(
      (answer) => {
        if (active) setNativePush((answer ?? null) as NativePushResult | null);
      },
      (error) => {
        if (active)
          setNativePush({
            status: "failed",
            provider: "",
            platform: "desktop",
            notificationsAuthorized: false,
            message: displayText(error),
          });
      },
    );
    return () => {
      active = false;
    };
  }, [client, authenticated, shell]);

  // 6. Deep links: the start links, then every later link.
  useEffect(() => {
    if (!shell || !authenticated) return;
    let active = true;
    const follow = (links: unknown) => {
      if (!active || !Array.isArray(links)) return;
      for (const link of links) {
        const next = parseNavigationLink(link);
        if (next) navigateTo(next);
      }
    };
    plugins.deepLinkCurrent().then(follow, () => undefined);
    const stop = listenWhileActive(shellEvents.deepLinkNewUrl, follow);
    return () => {
      active = false;
      stop();
    };
  }, [authenticated, shell, navigateTo]);

  // 7. Automation navigation: workspace requests only.
  useEffect(() => {
    if (!shell || !authenticated) return;
    let active = true;
    const stop = listenWhileActive(shellEvents.automationNavigation, (payload) => {
      if (!active || !payload || typeof payload !== "object") return;
      const next = parseNavigationLink((payload as { deepLink?: unknown }).deepLink);
      if (next && next.section === "workspaces") navigateTo(next);
    });
    return () => {
      active = false;
      stop();
    };
  }, [authenticated, shell, navigateTo]);

  // 8. The workspace a navigation request names.
  useEffect(() => {
    if (!request?.workspaceId || request.workspaceId === activeWorkspace?.workspaceId || loading) return;
    if (handled.current.has(request.id)) return;
    handled.current.add(request.id);
    const workspace = workspaces.find((w) => w.workspaceId === request.workspaceId);
    if (!workspace) {
      setWorkspaceError(t("Dieser Workspace ist nicht verfügbar.", "This workspace is not available.", "Este workspace no está disponible."));
      return;
    }
    const mine = epoch.current;
    const failed = () => {
      if (epoch.current === mine)
        setWorkspaceError(t(notOpenedText, "This workspace could not be opened.", "No se pudo abrir este workspace."));
    };
    select(workspace, { persist: false }).then((ok) => {
      if (!ok) failed();
    }, failed);
  }, [request, activeWorkspace, loading, workspaces, select, t]);

  // 9. Update polling; a new check operation (new preferences) restarts the schedule.
  useEffect(() => {
    if (!shell) return;
    return startUpdatePolling({ checkNow: () => checkNow(true), getStatus: () => latestUpdateStatus.current });
  }, [checkNow, shell]);

  if (!shell) return <DesktopOnlyView />;
  if (!authenticated) {
    return (
      <div className="desktop-login-stack">
        <ReleaseNotice framed />
        <LoginScreen />
      </div>
    );
  }

  const waitingForWorkspace =
    !!request?.workspaceId && request.workspaceId !== activeWorkspace?.workspaceId;
  let content;
  let screen: ScreenName | null = null;
  if (workspaceError || pendingWorkspaceId !== null || waitingForWorkspace) {
    content = (
      <section className="workspace-root">
        {workspaceError ? (
          <div className="workspace-empty" role="alert">
            {workspaceError}
          </div>
        ) : (
          <div className="workspace-empty" role="status">
            {t("Workspace wird geladen …", "Loading workspace …", "Cargando workspace …")}
          </div>
        )}
      </section>
    );
  } else if (section === "account") {
    screen = "account";
    content = <AccountScreen />;
  } else if (section === "help") {
    screen = "help";
    content = <HelpAndUpdatesScreen />;
  } else if (activeWorkspace && showsWorkspaceShell(section)) {
    const area = workspaceAreaForSection(section);
    screen = "workspaces";
    content = (
      <WorkspaceShell
        key={activeWorkspace.workspaceId}
        area={area}
        onAreaChange={setSection}
        navigationRequest={request}
        onNavigationHandled={markNavigationHandled}
        onNavigate={navigateTo}
      />
    );
  } else if (section === "library") {
    screen = "library";
    content = <MediaLibraryScreen navigationRequest={request} onNavigationHandled={markNavigationHandled} />;
  } else if (section === "channels") {
    screen = "channels";
    content = <ChannelsScreen />;
  } else if (section === "workspaces") {
    screen = "workspaces";
    content = (
      <WorkspaceShell
        area="activity"
        onAreaChange={setSection}
        navigationRequest={request}
        onNavigationHandled={markNavigationHandled}
        onNavigate={navigateTo}
      />
    );
  } else {
    screen = "chats";
    content = <MessengerScreen navigationRequest={request} onNavigationHandled={markNavigationHandled} />;
  }
  const contextKey = activeWorkspace?.workspaceId ?? "personal";

  return (
    <AppFrame
      section={section}
      onSectionChange={onSectionChange}
      notificationCount={activeWorkspace ? workspaceUnread : personalUnread}
      onNotificationsClick={openNotifications}
      notificationButtonRef={bell}
      syncStatus={syncStatus}
      theme={theme}
      onToggleTheme={toggleTheme}
      releaseNotice={<ReleaseNotice />}
      workspaces={workspaces}
      workspaceCreationAllowed={canCreateWorkspace}
      activeWorkspace={activeWorkspace}
      workspacesLoading={loading}
      onUsePersonal={onUsePersonal}
      onUseWorkspace={onUseWorkspace}
      onCreateWorkspace={onCreateWorkspace}
    >
      {screen ? (
        <ScreenBoundary screen={screen} resetKey={`${section}:${contextKey}`}>
          {content}
        </ScreenBoundary>
      ) : (
        content
      )}
      <FeatureErrorBoundary resetKey={contextKey}>
        <NativeWorkspaceNotifier onUnreadChange={setWorkspaceUnread} />
      </FeatureErrorBoundary>
      <FeatureErrorBoundary resetKey={`${contextKey}:${popoverOpen}`}>
        <NotificationPopover
          receiverUserId={activeWorkspace ? undefined : session?.userId || undefined}
          open={popoverOpen && !activeWorkspace}
          onClose={closePopover}
          opener={bell}
          closeOn={section}
          onUnreadChange={setPersonalUnread}
          nativePush={nativePush}
          onNavigate={navigateTo}
        />
      </FeatureErrorBoundary>
      <FeatureErrorBoundary resetKey={request?.id ?? ""}>
        <WorkspaceInvitationInbox
          target={request?.workspaceInvitation ?? null}
          onHandled={() => {
            if (request) markNavigationHandled(request.id);
          }}
        />
        {request?.producerId && request.producerPairingChallengeId ? (
          <ProducerPairingDialog
            key={request.id}
            producerId={request.producerId}
            challengeId={request.producerPairingChallengeId}
            onClose={() => markNavigationHandled(request.id)}
          />
        ) : null}
      </FeatureErrorBoundary>
    </AppFrame>
  );
}
