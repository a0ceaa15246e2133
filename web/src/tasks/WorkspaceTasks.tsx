// The tasks area of a workspace: board or list, project rail and an inspector beside them.
import { PanelBoundary } from "../ui/PanelBoundary";
import { useEffect, useRef, type CSSProperties } from "react";
import { FolderKanban, LayoutGrid, List, Plus, Search, UserCheck } from "lucide-react";
import { useLocale } from "../i18n/locale";
import { PaneResizeHandle, useStoredWidth } from "../ui/panes";
import { useWorkspaces } from "../workspace/WorkspaceProvider";
import { workspacePath } from "../workspace/ids";
import { isTaskOpen } from "./model";
import { TaskInspector } from "./TaskInspector";
import { ProjectRail, TaskBoard, TaskList } from "./TaskViews";
import { useTaskArea } from "./useTaskArea";
import "./tasks.css";

export interface WorkspaceTasksProps {
  highlightedTaskId?: string | null;
}

export const projectWidthKey = "quorin.layout.workspace-tasks.projects";
export const inspectorWidthKey = "quorin.layout.workspace-tasks.inspector";

/** One area per workspace and membership; a change of either starts it afresh. */
export function WorkspaceTasks({ highlightedTaskId }: WorkspaceTasksProps) {
  const { activeWorkspace, bootstrap } = useWorkspaces();
  if (!activeWorkspace || !bootstrap) return null;
  const workspaceId = activeWorkspace.workspaceId;
  const membershipId = bootstrap.currentMembership?.membershipId ?? "";
  return <TasksArea key={`${workspaceId}:${membershipId}`} workspaceId={workspaceId} highlightedTaskId={highlightedTaskId ?? null} />;
}

function TasksArea({ workspaceId, highlightedTaskId }: { workspaceId: string; highlightedTaskId: string | null }) {
  const { t } = useLocale();
  const { bootstrap, workspaceRequest } = useWorkspaces();
  const membership = bootstrap?.currentMembership;
  const area = useTaskArea({
    root: `${workspacePath(workspaceId)}/tasks`,
    request: workspaceRequest,
    role: String(membership?.role ?? ""),
    membershipId: membership?.membershipId ?? "",
    members: bootstrap?.members ?? [],
    highlightedTaskId,
  });
  const projectWidth = useStoredWidth(projectWidthKey, 260, 210, 420);
  const inspectorWidth = useStoredWidth(inspectorWidthKey, 390, 320, 600);
  const railToggle = useRef<HTMLButtonElement>(null);
  const { projectRailOpen, setProjectRailOpen } = area;
  const inspectorShown = area.editorOpen || area.selected !== null;

  const closeRail = () => {
    setProjectRailOpen(false);
    railToggle.current?.focus();
  };
  useEffect(() => {
    if (!projectRailOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      setProjectRailOpen(false);
      railToggle.current?.focus();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [projectRailOpen, setProjectRailOpen]);

  const selectedId = area.selected?.taskId;
  // The linked task is brought into view even where its card lies outside the rendered part of the list.
  const revealed = selectedId && selectedId === highlightedTaskId ? selectedId : null;
  useEffect(() => {
    if (selectedId && selectedId === highlightedTaskId)
      document.getElementById(`workspace-task-${selectedId}`)?.scrollIntoView?.({ behavior: "smooth", block: "nearest" });
  }, [selectedId, highlightedTaskId]);

  const filtered = area.projects.find((p) => p.projectId === area.projectFilter);
  const open = area.shown.filter(isTaskOpen).length;
  const active = (on: boolean) => (on ? "true" : "false");

  return (
    <section
      className="workspace-tasks"
      data-testid="workspace-tasks"
      data-view={area.view}
      data-projects={active(projectRailOpen)}
      data-inspector={active(inspectorShown)}
      style={
        {
          "--workspace-project-width": `${projectWidth.width}px`,
          "--workspace-inspector-width": `${inspectorWidth.width}px`,
        } as CSSProperties
      }
    >
      {projectRailOpen ? (
        <>
          <ProjectRail area={area} onClose={closeRail} />
          <PaneResizeHandle
            className="workspace-tasks-handle--projects"
            label={t("Projektleiste anpassen", "Resize project bar", "Ajustar barra de proyectos")}
            width={projectWidth.width}
            minimum={210}
            maximum={420}
            onChange={projectWidth.setWidth}
            onReset={projectWidth.reset}
          />
        </>
      ) : null}
      <div className="workspace-tasks-main">
        <header className="workspace-tasks-header">
          <div className="workspace-tasks-titles">
            <h2>{filtered?.name ?? t("Aufgaben", "Tasks", "Tareas")}</h2>
            <p>{t(`${open} offen · ${area.shown.length} gesamt`, `${open} open · ${area.shown.length} total`, `${open} abiertas · ${area.shown.length} en total`)}</p>
          </div>
          <div className="workspace-tasks-actions">
            <button
              ref={railToggle}
              type="button"
              aria-expanded={projectRailOpen}
              data-active={active(projectRailOpen)}
              title={projectRailOpen ? t("Projekte ausblenden", "Hide projects", "Ocultar proyectos") : t("Projekte einblenden", "Show projects", "Mostrar proyectos")}
              onClick={() => setProjectRailOpen(!projectRailOpen)}
            >
              <FolderKanban size={15} aria-hidden="true" /> {t("Projekte", "Projects", "Proyectos")}
            </button>
            <label className="workspace-tasks-search">
              <Search size={15} aria-hidden="true" />
              <input
                type="search"
                aria-label={t("Aufgaben durchsuchen", "Search tasks", "Buscar tareas")}
                placeholder={t("Aufgaben durchsuchen", "Search tasks", "Buscar tareas")}
                value={area.search}
                onChange={(e) => area.setSearch(e.target.value)}
              />
            </label>
            <button type="button" aria-pressed={area.mineOnly} data-active={active(area.mineOnly)} onClick={() => area.setMineOnly(!area.mineOnly)}>
              <UserCheck size={15} aria-hidden="true" /> {t("Meine", "Mine", "Mías")}
            </button>
            <div className="workspace-tasks-views" role="group" aria-label={t("Ansicht", "View", "Vista")}>
              <button type="button" aria-pressed={area.view === "board"} data-active={active(area.view === "board")} onClick={() => area.setView("board")}>
                <LayoutGrid size={15} aria-hidden="true" /> {t("Board", "Board", "Tablero")}
              </button>
              <button type="button" aria-pressed={area.view === "list"} data-active={active(area.view === "list")} onClick={() => area.setView("list")}>
                <List size={15} aria-hidden="true" /> {t("Liste", "List", "Lista")}
              </button>
            </div>
            {area.canCreate ? (
              <button type="button" className="workspace-task-primary" disabled={area.busy !== ""} onClick={() => area.openEditor(null)}>
                <Plus size={15} aria-hidden="true" /> {t("Aufgabe", "Task", "Tarea")}
              </button>
            ) : null}
          </div>
        </header>
        {area.error ? (
          <p className="workspace-alert" role="alert">
            {area.error}
          </p>
        ) : null}
        {area.notice ? (
          <p className="workspace-tasks-notice" role="status">
            {area.notice}
          </p>
        ) : null}
        {area.busy === "load" && area.tasks.length === 0 ? (
          <p className="workspace-tasks-loading">{t("Aufgaben werden geladen …", "Loading tasks …", "Cargando tareas …")}</p>
        ) : null}
        {area.view === "board" ? <TaskBoard area={area} reveal={revealed} /> : <TaskList area={area} reveal={revealed} />}
      </div>
      {inspectorShown ? (
        <>
          <PaneResizeHandle
            className="workspace-tasks-handle--inspector"
            label={t("Aufgabendetails anpassen", "Resize task details", "Ajustar detalles de la tarea")}
            width={inspectorWidth.width}
            minimum={320}
            maximum={600}
            direction={-1}
            onChange={inspectorWidth.setWidth}
            onReset={inspectorWidth.reset}
          />
          <aside className="workspace-tasks-inspector" aria-label={t("Aufgabendetails", "Task details", "Detalles de la tarea")}>
            <PanelBoundary panel="inspector" resetKey={area.selected?.taskId ?? ""}>
              <TaskInspector area={area} />
            </PanelBoundary>
          </aside>
        </>
      ) : null}
    </section>
  );
}
