// The inspector of the tasks area: a task's details, or the editor of a new or existing task.
import { useEffect, useRef } from "react";
import { CheckCircle2, Circle, Pencil, Plus, Trash2, X } from "lucide-react";
import { useLocale } from "../i18n/locale";
import { IconButton } from "../ui/IconButton";
import { memberNameByMembership } from "../workspace/members";
import { labelOf, taskLinkKinds, taskPriorities, taskStatuses, type WorkspaceTask } from "./model";
import { formatDue } from "./TaskViews";
import type { TaskArea } from "./useTaskArea";

function TaskEditor({ area }: { area: TaskArea }) {
  const { t } = useLocale();
  const { fields, updateFields, editingTask } = area;
  const titleRef = useRef<HTMLInputElement>(null);
  useEffect(() => titleRef.current?.focus(), [editingTask]);
  const setRow = (index: number, change: Partial<(typeof fields.links)[number]>) =>
    updateFields({ links: fields.links.map((row, i) => (i === index ? { ...row, ...change } : row)) });
  const busy = area.busy !== "";
  const heading = editingTask ? t("Aufgabe bearbeiten", "Edit task", "Editar tarea") : t("Neue Aufgabe", "New task", "Nueva tarea");
  return (
    <form
      className="workspace-task-editor"
      aria-label={heading}
      onSubmit={(e) => {
        e.preventDefault();
        void area.save();
      }}
    >
      <header>
        <div>
          <h2>{heading}</h2>
          <p>{t("Details, Zuständigkeit und Verknüpfungen", "Details, ownership and links", "Detalles, responsables y vínculos")}</p>
        </div>
        <IconButton label={t("Editor schließen", "Close editor", "Cerrar editor")} onClick={area.closeEditor}>
          <X size={16} aria-hidden="true" />
        </IconButton>
      </header>
      <label>
        {t("Titel", "Title", "Título")}
        <input ref={titleRef} required maxLength={240} value={fields.title} onChange={(e) => updateFields({ title: e.target.value })} />
      </label>
      <label>
        {t("Beschreibung", "Description", "Descripción")}
        <textarea rows={4} maxLength={8000} value={fields.description} onChange={(e) => updateFields({ description: e.target.value })} />
      </label>
      <div className="workspace-task-editor-row">
        <label>
          {t("Projekt", "Project", "Proyecto")}
          <select value={fields.projectId} onChange={(e) => updateFields({ projectId: e.target.value })}>
            <option value="">{t("Ohne Projekt", "No project", "Sin proyecto")}</option>
            {area.projects.map((p) => (
              <option key={p.projectId} value={p.projectId}>
                {p.name}
              </option>
            ))}
          </select>
        </label>
        <label>
          {t("Priorität", "Priority", "Prioridad")}
          <select value={fields.priority} onChange={(e) => updateFields({ priority: e.target.value })}>
            {taskPriorities.map((p) => (
              <option key={p.id} value={p.id}>
                {t(...p.label)}
              </option>
            ))}
          </select>
        </label>
      </div>
      <div className="workspace-task-editor-row">
        <label>
          {t("Status", "Status", "Estado")}
          <select value={fields.status} onChange={(e) => updateFields({ status: e.target.value })}>
            {taskStatuses.map((s) => (
              <option key={s.id} value={s.id}>
                {t(...s.label)}
              </option>
            ))}
          </select>
        </label>
        <label>
          {t("Fällig", "Due", "Vence")}
          <input type="datetime-local" value={fields.due} onChange={(e) => updateFields({ due: e.target.value })} />
        </label>
      </div>
      <fieldset className="workspace-task-assignees-field">
        <legend>{t("Zugewiesen", "Assigned", "Asignada")}</legend>
        {area.activeMembers.map((member) => (
          <label key={member.membershipId}>
            <input
              type="checkbox"
              checked={fields.assignees.includes(member.membershipId)}
              onChange={() =>
                updateFields({
                  assignees: fields.assignees.includes(member.membershipId)
                    ? fields.assignees.filter((id) => id !== member.membershipId)
                    : [...fields.assignees, member.membershipId],
                })
              }
            />
            {memberNameByMembership(area.activeMembers, member.membershipId)}
          </label>
        ))}
      </fieldset>
      <label>
        {t("Checkliste", "Checklist", "Lista de control")}
        <textarea
          rows={4}
          value={fields.checklist}
          placeholder={t("[ ] Entwurf prüfen\n[x] Briefing gelesen", "[ ] Review draft\n[x] Read briefing", "[ ] Revisar borrador\n[x] Briefing leído")}
          aria-describedby="workspace-task-checklist-hint"
          onChange={(e) => updateFields({ checklist: e.target.value })}
        />
      </label>
      <p id="workspace-task-checklist-hint" className="workspace-hint">
        {t(
          "Eine Zeile pro Punkt; mit [x] als erledigt markieren.",
          "One line per item; mark done with [x].",
          "Una línea por punto; marca como hecho con [x].",
        )}
      </p>
      <fieldset className="workspace-task-links-field">
        <legend>{t("Workspace-Verknüpfungen", "Workspace links", "Vínculos del espacio de trabajo")}</legend>
        {fields.links.map((row, index) => {
          const n = index + 1;
          return (
            <div key={index} className="workspace-task-link-row">
              <select aria-label={t(`Verknüpfungstyp ${n}`, `Link type ${n}`, `Tipo de vínculo ${n}`)} value={row.kind} onChange={(e) => setRow(index, { kind: e.target.value })}>
                {taskLinkKinds.map((k) => (
                  <option key={k.id} value={k.id}>
                    {t(...k.label)}
                  </option>
                ))}
              </select>
              <input
                aria-label={t(`Verknüpfungs-ID ${n}`, `Link ID ${n}`, `ID del vínculo ${n}`)}
                placeholder="ID"
                value={row.entityId}
                onChange={(e) => setRow(index, { entityId: e.target.value })}
              />
              <input
                aria-label={t(`Bezeichnung ${n}`, `Label ${n}`, `Etiqueta ${n}`)}
                placeholder={t("Bezeichnung", "Label", "Etiqueta")}
                value={row.label}
                onChange={(e) => setRow(index, { label: e.target.value })}
              />
              <IconButton
                label={t(`Verknüpfung ${n} entfernen`, `Remove link ${n}`, `Quitar vínculo ${n}`)}
                onClick={() => updateFields({ links: fields.links.filter((_, i) => i !== index) })}
              >
                <X size={14} aria-hidden="true" />
              </IconButton>
            </div>
          );
        })}
        <button type="button" onClick={() => updateFields({ links: [...fields.links, { kind: "wiki", entityId: "", label: "" }] })}>
          <Plus size={14} aria-hidden="true" /> {t("Verknüpfung hinzufügen", "Add link", "Añadir vínculo")}
        </button>
      </fieldset>
      <div className="workspace-task-editor-actions">
        <button type="submit" className="workspace-task-primary" disabled={busy || fields.title.trim().length < 2}>
          {t("Speichern", "Save", "Guardar")}
        </button>
        {editingTask && area.canEdit(editingTask) ? (
          <button type="button" className="workspace-task-danger" disabled={busy} onClick={() => void area.remove()}>
            <Trash2 size={14} aria-hidden="true" /> {t("Löschen", "Delete", "Eliminar")}
          </button>
        ) : null}
      </div>
    </form>
  );
}

function TaskDetails({ area, task }: { area: TaskArea; task: WorkspaceTask }) {
  const { t, languageTag } = useLocale();
  const project = area.projects.find((p) => p.projectId === task.projectId);
  const assignees = task.assigneeMembershipIds.map((id) => memberNameByMembership(area.activeMembers, id));
  return (
    <article className="workspace-task-details" aria-label={task.title}>
      <header>
        <span className="workspace-task-priority" data-priority={task.priority}>
          {t(...labelOf(taskPriorities, task.priority))}
        </span>
        <h2>{task.title}</h2>
        <div className="workspace-task-details-actions">
          {area.canEdit(task) ? (
            <button type="button" disabled={area.busy !== ""} onClick={() => area.openEditor(task)}>
              <Pencil size={14} aria-hidden="true" /> {t("Bearbeiten", "Edit", "Editar")}
            </button>
          ) : null}
          <IconButton label={t("Details schließen", "Close details", "Cerrar detalles")} onClick={() => area.select(null)}>
            <X size={16} aria-hidden="true" />
          </IconButton>
        </div>
      </header>
      <p className="workspace-task-details-description">{task.description || t("Keine Beschreibung.", "No description.", "Sin descripción.")}</p>
      <dl>
        <dt>{t("Status", "Status", "Estado")}</dt>
        <dd>{t(...labelOf(taskStatuses, task.status))}</dd>
        <dt>{t("Projekt", "Project", "Proyecto")}</dt>
        <dd>{project?.name ?? t("Ohne Projekt", "No project", "Sin proyecto")}</dd>
        <dt>{t("Fällig", "Due", "Vence")}</dt>
        <dd>{formatDue(task.dueAtUtc, languageTag, true) ?? t("Nicht festgelegt", "Not set", "Sin fecha")}</dd>
        <dt>{t("Zugewiesen", "Assigned", "Asignada")}</dt>
        <dd>{assignees.length ? assignees.join(", ") : t("Niemand", "Nobody", "Nadie")}</dd>
      </dl>
      {task.checklist.length ? (
        <ul className="workspace-task-checklist" aria-label={t("Checkliste", "Checklist", "Lista de control")}>
          {task.checklist.map((item, index) => (
            <li key={item.checklistItemId || index} data-completed={item.completed ? "true" : "false"}>
              {item.completed ? (
                <CheckCircle2 size={14} aria-label={t("Erledigt", "Done", "Hecho")} />
              ) : (
                <Circle size={14} aria-label={t("Offen", "Open", "Abierto")} />
              )}
              {item.text}
            </li>
          ))}
        </ul>
      ) : null}
      {task.links.length ? (
        <section className="workspace-task-linked">
          <h3>{t("Verknüpft", "Linked", "Vinculado")}</h3>
          <ul>
            {task.links.map((link, index) => (
              <li key={index}>
                <span>{link.label}</span> <span className="workspace-task-link-kind">{t(...labelOf(taskLinkKinds, String(link.kind)))}</span>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
    </article>
  );
}

export function TaskInspector({ area }: { area: TaskArea }) {
  if (area.editorOpen) return <TaskEditor area={area} />;
  return area.selected ? <TaskDetails area={area} task={area.selected} /> : null;
}
