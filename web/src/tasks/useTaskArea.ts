// State and requests of one tasks area: lists, selection, filters, editor, one busy marker and one error line.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { retryWhenBack } from "../chat/polling";
import { useLocale } from "../i18n/locale";
import { toLocalDateTimeInput } from "../meetings/WorkspaceMeetings";
import { displayText } from "../workspace/ids";
import { useRetryRequestIds } from "../workspace/requestIds";
import type { HttpMethod, WorkspaceMembership } from "../workspace/types";
import {
  canChangeTaskStatus,
  canCreateWorkItems,
  canManageWorkItem,
  checklistText,
  dueAtUtcOf,
  filterTasks,
  linkRowsOf,
  linksOfRows,
  mergeChecklist,
  normalizeProjectColor,
  normalizeTask,
  pagePath,
  readAllPages,
  readChecklistText,
  type LinkRow,
  type ProjectColor,
  type TaskPriority,
  type TaskProject,
  type TaskStatus,
  type WorkspaceTask,
} from "./model";

type Request = (method: HttpMethod, path: string, body?: unknown) => Promise<unknown>;

export interface TaskAreaOptions {
  root: string;
  request: Request;
  role: string;
  membershipId: string;
  members: readonly WorkspaceMembership[];
  highlightedTaskId: string | null;
}

export interface EditorFields {
  title: string;
  description: string;
  projectId: string;
  status: TaskStatus | string;
  priority: TaskPriority | string;
  assignees: string[];
  due: string;
  checklist: string;
  links: LinkRow[];
}

export interface ProjectFields {
  name: string;
  description: string;
  color: ProjectColor;
}

export type TaskView = "board" | "list";

const enc = encodeURIComponent;
const blankEditor: EditorFields = {
  title: "",
  description: "",
  projectId: "",
  status: "todo",
  priority: "normal",
  assignees: [],
  due: "",
  checklist: "",
  links: [],
};

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function localDue(dueAtUtc: string | null): string {
  if (!dueAtUtc) return "";
  const date = new Date(dueAtUtc);
  return Number.isNaN(date.getTime()) ? "" : toLocalDateTimeInput(date);
}

export function useTaskArea({ root, request: givenRequest, role, membershipId, members, highlightedTaskId }: TaskAreaOptions) {
  const { t, languageTag } = useLocale();
  const requestRef = useRef(givenRequest);
  requestRef.current = givenRequest;
  const request = useCallback<Request>((method, path, body) => requestRef.current(method, path, body), []);
  const [tasks, setTasks] = useState<WorkspaceTask[]>([]);
  const [projects, setProjects] = useState<TaskProject[]>([]);
  const [selected, setSelectedState] = useState<WorkspaceTask | null>(null);
  const selectedRef = useRef<WorkspaceTask | null>(null);
  const [projectFilter, setProjectFilter] = useState("all");
  const [mineOnly, setMineOnly] = useState(false);
  const [search, setSearch] = useState("");
  const [view, setView] = useState<TaskView>("board");
  const [projectRailOpen, setProjectRailOpen] = useState(false);
  const [busy, setBusyState] = useState("");
  const busyRef = useRef("");
  const changeIds = useRetryRequestIds();
  const [error, setError] = useState("");
  // The lists' last read failed: they are read again when the window comes back.
  const [loadFailed, setLoadFailed] = useState(false);
  const [notice, setNotice] = useState("");
  const [editorOpen, setEditorOpen] = useState(false);
  const [editingTask, setEditingTask] = useState<WorkspaceTask | null>(null);
  const [fields, setFields] = useState<EditorFields>(blankEditor);
  const [newProjectName, setNewProjectName] = useState("");
  const [pendingStatus, setPendingStatus] = useState<Record<string, string>>({});
  const loads = useRef(0);
  // Raised whenever the editor opens or closes: a save's or delete's answer acts only on the editor it came from.
  const editorSession = useRef(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const setSelected = useCallback((task: WorkspaceTask | null) => {
    selectedRef.current = task;
    setSelectedState(task);
  }, []);
  const setBusy = useCallback((value: string) => {
    busyRef.current = value;
    setBusyState(value);
  }, []);
  /** Clears the marker only while it still names this operation: a later one keeps its own. */
  const finishBusy = useCallback(
    (value: string) => {
      if (mounted.current && busyRef.current === value) setBusy("");
    },
    [setBusy],
  );
  const fail = useCallback((failure: unknown) => {
    if (mounted.current) setError(displayText(failure));
  }, []);

  const activeMembers = useMemo(() => members.filter((m) => m.status === "active"), [members]);
  const canCreate = canCreateWorkItems(role);
  const canEdit = useCallback((task: WorkspaceTask) => canManageWorkItem(role, membershipId, task.createdByMembershipId), [role, membershipId]);
  const canMoveStatus = useCallback((task: WorkspaceTask) => canChangeTaskStatus(role, membershipId, task), [role, membershipId]);
  const canEditProject = useCallback(
    (project: TaskProject) => canManageWorkItem(role, membershipId, project.createdByMembershipId),
    [role, membershipId],
  );

  /** Reads both lists; `highlight` names the task a link asked for, else the selection is kept by id. */
  const load = useCallback(
    async (highlight: string | null = null) => {
      const started = ++loads.current;
      setBusy("load");
      setError("");
      try {
        // A long list shows its pages as they come while it grows (an emptied or shorter list); a
        // reload of a longer one keeps it until the whole list is read. The selection waits for the end.
        let sofar: WorkspaceTask[] = [];
        const showPage = (found: WorkspaceTask[]) => {
          if (!mounted.current || started !== loads.current) return;
          sofar = [...sofar, ...found.map(normalizeTask)];
          const grown = sofar;
          setTasks((shown) => (grown.length > shown.length ? grown : shown));
        };
        const [, projectItems] = await Promise.all([
          readAllPages<WorkspaceTask>((cursor) => request("GET", pagePath(root, cursor)), "taskId", showPage),
          readAllPages<TaskProject>((cursor) => request("GET", pagePath(`${root}/projects`, cursor)), "projectId"),
        ]);
        if (!mounted.current || started !== loads.current) return;
        // Every page went through showPage while this load was current: sofar holds them all.
        const fresh = sofar;
        setTasks(fresh);
        setProjects(projectItems);
        const byId = (id: string | null | undefined) => (id ? fresh.find((task) => task.taskId === id) : undefined);
        setSelected(byId(highlight) ?? byId(selectedRef.current?.taskId) ?? null);
        setLoadFailed(false);
      } catch (failure) {
        if (started === loads.current) {
          fail(failure);
          if (mounted.current) setLoadFailed(true);
        }
      } finally {
        if (started === loads.current) finishBusy("load");
      }
    },
    [root, request, setBusy, setSelected, fail, finishBusy],
  );

  useEffect(() => {
    setTasks([]);
    setProjects([]);
    setSelected(null);
    void load(highlightedTaskId);
  }, [highlightedTaskId, load, setSelected]);

  useEffect(() => (loadFailed ? retryWhenBack(() => load(highlightedTaskId)) : undefined), [loadFailed, load, highlightedTaskId]);

  const shown = useMemo(
    () => filterTasks(tasks, { projectId: projectFilter, mineOnly, membershipId, search, languageTag }),
    [tasks, projectFilter, mineOnly, membershipId, search, languageTag],
  );

  const select = useCallback(
    (task: WorkspaceTask | null) => {
      editorSession.current += 1;
      setSelected(task);
      setEditorOpen(false);
    },
    [setSelected],
  );

  const openEditor = useCallback(
    (task: WorkspaceTask | null) => {
      editorSession.current += 1;
      setEditingTask(task);
      setFields(
        task
          ? {
              title: task.title ?? "",
              description: task.description ?? "",
              projectId: task.projectId ?? "",
              status: task.status,
              priority: task.priority,
              assignees: [...task.assigneeMembershipIds],
              due: localDue(task.dueAtUtc),
              checklist: checklistText(task.checklist),
              links: linkRowsOf(task.links),
            }
          : { ...blankEditor, projectId: projectFilter === "all" ? "" : projectFilter },
      );
      setEditorOpen(true);
    },
    [projectFilter],
  );

  const closeEditor = useCallback(() => {
    editorSession.current += 1;
    setEditorOpen(false);
  }, []);
  const updateFields = useCallback((change: Partial<EditorFields>) => setFields((current) => ({ ...current, ...change })), []);

  const save = useCallback(async () => {
    // The copy the editor was opened from: its version lets the server refuse a save over a newer change.
    const existing = editingTask;
    const title = fields.title.trim();
    if (title.length < 2 || (existing ? !canEdit(existing) : !canCreate)) return;
    const session = editorSession.current;
    setBusy("save");
    setError("");
    setNotice("");
    const body = {
      projectId: fields.projectId || null,
      title,
      description: fields.description.trim(),
      status: fields.status,
      priority: fields.priority,
      assigneeMembershipIds: fields.assignees,
      dueAtUtc: dueAtUtcOf(fields.due),
      checklist: mergeChecklist(readChecklistText(fields.checklist), existing?.checklist ?? []),
      links: linksOfRows(fields.links),
      expectedVersion: existing ? existing.version : 0,
    };
    // A save retried after a lost answer repeats its id; an edited save is a new change.
    const [method, path] = existing ? (["PUT", `${root}/${enc(existing.taskId)}`] as const) : (["POST", root] as const);
    try {
      const answer = await changeIds.request(request, method, path, body);
      if (!mounted.current) return;
      setNotice(existing ? t("Aufgabe aktualisiert.", "Task updated.", "Tarea actualizada.") : t("Aufgabe angelegt.", "Task created.", "Tarea creada."));
      if (editorSession.current === session) {
        editorSession.current += 1;
        setEditorOpen(false);
        if (isRecord(answer)) setSelected(normalizeTask(answer as WorkspaceTask));
      }
      void load();
    } catch (failure) {
      fail(failure);
    } finally {
      finishBusy("save");
    }
  }, [editingTask, fields, canEdit, canCreate, request, root, t, setBusy, setSelected, load, fail, finishBusy, changeIds]);

  const remove = useCallback(async () => {
    const task = selectedRef.current;
    if (!task || !canEdit(task)) return;
    const asked = t(`„${task.title}“ wirklich löschen?`, `Really delete “${task.title}”?`, `¿Eliminar «${task.title}» de verdad?`);
    if (!window.confirm(asked)) return;
    const session = editorSession.current;
    setBusy("delete");
    setError("");
    try {
      const path = `${root}/${enc(task.taskId)}`;
      const body = { expectedVersion: task.version };
      await changeIds.request(request, "DELETE", path, body);
      if (!mounted.current) return;
      if (selectedRef.current?.taskId === task.taskId) setSelected(null);
      if (editorSession.current === session) {
        editorSession.current += 1;
        setEditorOpen(false);
      }
      setNotice(t("Aufgabe gelöscht.", "Task deleted.", "Tarea eliminada."));
      void load();
    } catch (failure) {
      fail(failure);
    } finally {
      finishBusy("delete");
    }
  }, [canEdit, request, root, t, setBusy, setSelected, load, fail, finishBusy, changeIds]);

  const changeStatus = useCallback(
    async (task: WorkspaceTask, status: string) => {
      if (status === task.status || !canMoveStatus(task)) return;
      const id = task.taskId;
      setBusy(id);
      setError("");
      setPendingStatus((current) => ({ ...current, [id]: status }));
      try {
        const path = `${root}/${enc(id)}/status`;
        const body = { status, expectedVersion: task.version };
        const answer = await changeIds.request(request, "PUT", path, body);
        if (!mounted.current || !isRecord(answer)) return;
        const next = normalizeTask(answer as WorkspaceTask);
        setTasks((list) => list.map((item) => (item.taskId === id ? next : item)));
        if (selectedRef.current?.taskId === id) setSelected(next);
      } catch (failure) {
        fail(failure);
      } finally {
        if (mounted.current)
          setPendingStatus((current) => {
            const { [id]: _, ...rest } = current;
            return rest;
          });
        finishBusy(id);
      }
    },
    [canMoveStatus, request, root, setBusy, setSelected, fail, finishBusy, changeIds],
  );

  const createProject = useCallback(async () => {
    const name = newProjectName.trim();
    if (!canCreate || busyRef.current === "project" || name.length < 2) return;
    setBusy("project");
    setError("");
    try {
      const path = `${root}/projects`;
      const body = { name, description: "", color: "coral" };
      const project = await changeIds.request(request, "POST", path, body);
      if (!mounted.current || !isRecord(project)) return;
      setProjects((list) => [...list, project as TaskProject]);
      setNewProjectName("");
      if (typeof project.projectId === "string") setProjectFilter(project.projectId);
    } catch (failure) {
      fail(failure);
    } finally {
      finishBusy("project");
    }
  }, [newProjectName, canCreate, request, root, setBusy, fail, finishBusy, changeIds]);

  const updateProject = useCallback(
    async (project: TaskProject, change: ProjectFields, archive: boolean) => {
      if (!canEditProject(project)) return;
      if (archive) {
        const asked = t(`„${project.name}“ archivieren?`, `Archive “${project.name}”?`, `¿Archivar «${project.name}»?`);
        if (!window.confirm(asked)) return;
      }
      setBusy("project-update");
      setError("");
      try {
        const path = `${root}/projects/${enc(project.projectId)}`;
        const body = {
          name: change.name.trim() || project.name,
          description: change.description.trim(),
          color: normalizeProjectColor(change.color),
          archived: archive ? true : Boolean(project.archived),
          expectedVersion: project.version,
        };
        await changeIds.request(request, "PUT", path, body);
        if (!mounted.current) return;
        setNotice(archive ? t("Projekt archiviert.", "Project archived.", "Proyecto archivado.") : t("Projekt aktualisiert.", "Project updated.", "Proyecto actualizado."));
        if (archive) setProjectFilter("all");
        void load();
      } catch (failure) {
        fail(failure);
      } finally {
        finishBusy("project-update");
      }
    },
    [canEditProject, request, root, t, setBusy, load, fail, finishBusy, changeIds],
  );

  return {
    tasks,
    projects,
    shown,
    selected,
    projectFilter,
    setProjectFilter,
    mineOnly,
    setMineOnly,
    search,
    setSearch,
    view,
    setView,
    projectRailOpen,
    setProjectRailOpen,
    busy,
    error,
    notice,
    editorOpen,
    editingTask,
    fields,
    updateFields,
    newProjectName,
    setNewProjectName,
    pendingStatus,
    activeMembers,
    membershipId,
    canCreate,
    canEdit,
    canMoveStatus,
    canEditProject,
    select,
    openEditor,
    closeEditor,
    save,
    remove,
    changeStatus,
    createProject,
    updateProject,
  };
}

export type TaskArea = ReturnType<typeof useTaskArea>;
