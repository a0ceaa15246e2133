// The board, the list and the project rail of the tasks area.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { CheckCircle2, Circle, Plus, X } from "lucide-react";
import { useLocale } from "../i18n/locale";
import { dateTimeFormat } from "../ui/dateFormat";
import { IconButton } from "../ui/IconButton";
import { useWorkspaceWindow } from "../workspace/windowing";
import {
  isOverdue,
  labelOf,
  normalizeProjectColor,
  projectColorHex,
  projectColors,
  taskPriorities,
  taskStatuses,
  type ProjectColor,
  type TaskProject,
  type WorkspaceTask,
} from "./model";
import type { TaskArea } from "./useTaskArea";

export function formatDue(value: string | null, languageTag: string, withTime: boolean): string | null {
  if (!value) return null;
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return null;
  return dateTimeFormat(languageTag, withTime ? { dateStyle: "medium", timeStyle: "short" } : { dateStyle: "medium" }).format(date);
}

interface CardActions {
  select: (task: WorkspaceTask) => void;
  changeStatus: (task: WorkspaceTask, status: string) => void;
}

interface TaskCardProps {
  task: WorkspaceTask;
  selected: boolean;
  status: string;
  disabled: boolean;
  actions: CardActions;
  measure: (element: HTMLElement | null) => void;
}

const TaskCard = memo(function TaskCard({ task, selected, status, disabled, actions, measure }: TaskCardProps) {
  const { t, languageTag } = useLocale();
  const due = formatDue(task.dueAtUtc, languageTag, false);
  const assignees = task.assigneeMembershipIds.length;
  return (
    <article
      className="workspace-task-card"
      id={`workspace-task-${task.taskId}`}
      data-priority={task.priority}
      data-selected={selected ? "true" : "false"}
      onClick={() => actions.select(task)}
      data-window-key={task.taskId}
      ref={measure}
    >
      <span className="workspace-task-priority">{t(...labelOf(taskPriorities, task.priority))}</span>
      <button
        type="button"
        className="workspace-task-title"
        aria-pressed={selected}
        onClick={(e) => {
          e.stopPropagation();
          actions.select(task);
        }}
      >
        {task.title}
      </button>
      {task.description ? <p className="workspace-task-description">{task.description}</p> : null}
      <div className="workspace-task-meta">
        {due ? (
          <span className="workspace-task-due" data-overdue={isOverdue(task, Date.now()) ? "true" : "false"}>
            {due}
          </span>
        ) : null}
        <span
          className="workspace-task-assignees"
          title={t("Zugewiesen", "Assigned", "Asignada")}
          aria-label={`${t("Zugewiesen", "Assigned", "Asignada")}: ${assignees || "–"}`}
        >
          {assignees || "–"}
        </span>
      </div>
      <select
        aria-label={t(`Status für ${task.title}`, `Status for ${task.title}`, `Estado de ${task.title}`)}
        value={status}
        disabled={disabled}
        onClick={(e) => e.stopPropagation()}
        onChange={(e) => actions.changeStatus(task, e.target.value)}
      >
        {taskStatuses.map((s) => (
          <option key={s.id} value={s.id}>
            {t(...s.label)}
          </option>
        ))}
      </select>
    </article>
  );
});

/** Renders the linked task's row, even far from the view, before the area scrolls to it. */
function useRevealed(reveal: (key: string) => void, key: string | null) {
  const latest = useRef(reveal);
  latest.current = reveal;
  useLayoutEffect(() => {
    if (key) latest.current(key);
  }, [key]);
}

/** Handlers that keep their identity while the area renders, so cards render only when they change. */
function useCardActions(area: TaskArea): CardActions {
  const latest = useRef(area);
  latest.current = area;
  return useMemo(
    () => ({
      select: (task) => latest.current.select(task),
      changeStatus: (task, status) => void latest.current.changeStatus(task, status),
    }),
    [],
  );
}

function TaskColumn({ area, status, cards, actions, reveal }: { area: TaskArea; status: (typeof taskStatuses)[number]; cards: WorkspaceTask[]; actions: CardActions; reveal: string | null }) {
  const { t } = useLocale();
  const keys = useMemo(() => cards.map((task) => task.taskId), [cards]);
  const rows = useWorkspaceWindow({ keys, estimate: 120, startAt: "start" });
  useRevealed(rows.reveal, reveal && keys.includes(reveal) ? reveal : null);
  const label = t(...status.label);
  return (
    <section className="workspace-task-column" data-status={status.id} aria-label={label}>
      <h3>
        {label} <span className="workspace-task-count">{cards.length}</span>
      </h3>
      {cards.length === 0 ? <p className="workspace-task-empty">{t("Keine Aufgaben", "No tasks", "Sin tareas")}</p> : null}
      <div className="workspace-task-cards" ref={rows.container} style={rows.style}>
        {cards.slice(rows.start, rows.end).map((task) => (
          <TaskCard
            key={task.taskId}
            task={task}
            selected={area.selected?.taskId === task.taskId}
            status={area.pendingStatus[task.taskId] ?? task.status}
            disabled={area.busy === task.taskId || !area.canMoveStatus(task)}
            actions={actions}
            measure={rows.measure}
          />
        ))}
      </div>
    </section>
  );
}

export function TaskBoard({ area, reveal = null }: { area: TaskArea; reveal?: string | null }) {
  const actions = useCardActions(area);
  const byStatus = useMemo(() => {
    const columns = new Map<string, WorkspaceTask[]>(taskStatuses.map((s) => [s.id, []]));
    for (const task of area.shown) columns.get(task.status)?.push(task);
    return columns;
  }, [area.shown]);
  return (
    <div className="workspace-task-board">
      {taskStatuses.map((status) => (
        <TaskColumn key={status.id} area={area} status={status} cards={byStatus.get(status.id) ?? []} actions={actions} reveal={reveal} />
      ))}
    </div>
  );
}

export function TaskList({ area, reveal = null }: { area: TaskArea; reveal?: string | null }) {
  const { t } = useLocale();
  const keys = useMemo(() => area.shown.map((task) => task.taskId), [area.shown]);
  const rows = useWorkspaceWindow({ keys, estimate: 40, startAt: "start" });
  useRevealed(rows.reveal, reveal);
  if (area.shown.length === 0)
    return (
      <div className="workspace-task-nothing">
        <strong>{t("Keine passenden Aufgaben", "No matching tasks", "No hay tareas que coincidan")}</strong>
        <p>{t("Lege eine Aufgabe an oder ändere den Filter.", "Create a task or change the filter.", "Crea una tarea o cambia el filtro.")}</p>
      </div>
    );
  const projectName = (id: string | null) => area.projects.find((p) => p.projectId === id)?.name ?? t("Ohne Projekt", "No project", "Sin proyecto");
  return (
    <ul className="workspace-task-list" ref={rows.container} style={rows.style}>
      {area.shown.slice(rows.start, rows.end).map((task) => {
        const done = task.status === "done";
        const selected = area.selected?.taskId === task.taskId;
        return (
          <li
            key={task.taskId}
            id={`workspace-task-${task.taskId}`}
            data-priority={task.priority}
            data-selected={selected ? "true" : "false"}
            data-window-key={task.taskId}
            ref={rows.measure}
          >
            <button type="button" aria-pressed={selected} onClick={() => area.select(task)}>
              {done ? (
                <CheckCircle2 size={16} className="workspace-task-mark" data-done="true" aria-label={t("Erledigt", "Done", "Hecha")} />
              ) : (
                <Circle size={16} className="workspace-task-mark" data-done="false" aria-label={t("Offen", "Open", "Abierta")} />
              )}
              <span className="workspace-task-row-title">{task.title}</span>
              <span className="workspace-task-row-project">{projectName(task.projectId)}</span>
              <span className="workspace-task-row-priority">{t(...labelOf(taskPriorities, task.priority))}</span>
              <span className="workspace-task-row-status">{t(...labelOf(taskStatuses, task.status))}</span>
            </button>
          </li>
        );
      })}
    </ul>
  );
}

function ProjectEditForm({ area, project }: { area: TaskArea; project: TaskProject }) {
  const { t } = useLocale();
  const [name, setName] = useState(project.name);
  const [description, setDescription] = useState(project.description ?? "");
  const [color, setColor] = useState<ProjectColor>(normalizeProjectColor(project.color));
  useEffect(() => {
    setName(project.name);
    setDescription(project.description ?? "");
    setColor(normalizeProjectColor(project.color));
  }, [project.projectId, project.name, project.description, project.color]);
  const busy = area.busy === "project-update";
  return (
    <form
      className="workspace-project-edit"
      onSubmit={(e) => {
        e.preventDefault();
        void area.updateProject(project, { name, description, color }, false);
      }}
    >
      <input
        aria-label={t("Projektname bearbeiten", "Edit project name", "Editar nombre del proyecto")}
        placeholder={t("Projektname", "Project name", "Nombre del proyecto")}
        maxLength={120}
        value={name}
        onChange={(e) => setName(e.target.value)}
      />
      <textarea
        aria-label={t("Projektbeschreibung", "Project description", "Descripción del proyecto")}
        placeholder={t("Beschreibung", "Description", "Descripción")}
        maxLength={8000}
        rows={3}
        value={description}
        onChange={(e) => setDescription(e.target.value)}
      />
      <select aria-label={t("Projektfarbe", "Project colour", "Color del proyecto")} value={color} onChange={(e) => setColor(e.target.value as ProjectColor)}>
        {projectColors.map((c) => (
          <option key={c.id} value={c.id}>
            {t(...c.label)}
          </option>
        ))}
      </select>
      <div className="workspace-project-edit-actions">
        <button type="submit" disabled={busy}>
          {t("Speichern", "Save", "Guardar")}
        </button>
        <button type="button" disabled={busy} onClick={() => void area.updateProject(project, { name, description, color }, true)}>
          {t("Archivieren", "Archive", "Archivar")}
        </button>
      </div>
    </form>
  );
}

export function ProjectRail({ area, onClose }: { area: TaskArea; onClose: () => void }) {
  const { t } = useLocale();
  const filtered = area.projects.find((p) => p.projectId === area.projectFilter) ?? null;
  const countOf = (projectId: string) => area.tasks.filter((task) => task.projectId === projectId).length;
  return (
    <aside className="workspace-project-rail" aria-label={t("Projekte", "Projects", "Proyectos")}>
      <header>
        <div>
          <h2>{t("Projekte", "Projects", "Proyectos")}</h2>
          <p>{t("Fokus für das Team", "Focus for the team", "Enfoque para el equipo")}</p>
        </div>
        <IconButton label={t("Projektleiste schließen", "Close project bar", "Cerrar barra de proyectos")} onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </IconButton>
      </header>
      <ul className="workspace-project-list">
        <li>
          <button type="button" data-active={area.projectFilter === "all" ? "true" : "false"} onClick={() => area.setProjectFilter("all")}>
            <span className="workspace-project-name">{t("Alle Aufgaben", "All tasks", "Todas las tareas")}</span>
            <span className="workspace-task-count">{area.tasks.length}</span>
          </button>
        </li>
        {area.projects.map((project) => (
          <li key={project.projectId}>
            <button
              type="button"
              data-active={area.projectFilter === project.projectId ? "true" : "false"}
              data-archived={project.archived ? "true" : undefined}
              onClick={() => area.setProjectFilter(project.projectId)}
            >
              <span className="workspace-project-dot" style={{ background: projectColorHex(project.color) }} aria-hidden="true" />
              <span className="workspace-project-name">{project.name}</span>
              <span className="workspace-task-count">{countOf(project.projectId)}</span>
            </button>
          </li>
        ))}
      </ul>
      {area.canCreate ? (
        <form
          className="workspace-project-create"
          onSubmit={(e) => {
            e.preventDefault();
            void area.createProject();
          }}
        >
          <input
            aria-label={t("Projektname", "Project name", "Nombre del proyecto")}
            placeholder={t("Neues Projekt", "New project", "Nuevo proyecto")}
            maxLength={120}
            value={area.newProjectName}
            onChange={(e) => area.setNewProjectName(e.target.value)}
          />
          <IconButton
            type="submit"
            label={t("Projekt anlegen", "Create project", "Crear proyecto")}
            disabled={area.busy === "project" || area.newProjectName.trim().length < 2}
          >
            <Plus size={16} aria-hidden="true" />
          </IconButton>
        </form>
      ) : null}
      {filtered && area.canEditProject(filtered) ? <ProjectEditForm area={area} project={filtered} /> : null}
    </aside>
  );
}
