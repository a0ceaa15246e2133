// The producer channels section: channels, the post composer with checked media, latest posts and the channel inspector.
import { useLocalDay } from "../ui/useLocalDay";
import {
  Check,
  ChevronLeft,
  ImagePlus,
  Info,
  MoreHorizontal,
  PanelRightClose,
  PanelRightOpen,
  Plus,
  RadioTower,
  Search,
  Share2,
  Upload,
  X,
} from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useMobileApiClient, type ChannelPost, type DeliveryLabel, type LibraryItem, type ProducerChannel } from "../api/client";
import { discardUploadToken, type UploadTokenRecord } from "../api/clipboard";
import { formatDayTime } from "../api/format";
import { DictationButton } from "../chat/DictationButton";
import { useDictation } from "../chat/useDictation";
import { useLocale, type Translate } from "../i18n/locale";
import { isSessionChanged, runBatch } from "../shell/binding";
import { invoke } from "../shell/shell";
import { useDesktopAuth, type ProducerDelegation } from "../signin/DesktopAuthProvider";
import { IconButton } from "../ui/IconButton";
import { SurfaceLayout, useInspectorOpen } from "../ui/panes";
import { NoticeLine, useScreenNotice } from "../ui/notice";
import { ChannelAccessDialog } from "./ChannelAccessDialog";
import { ChannelCreateDialog } from "./ChannelCreateDialog";
import {
  availableTargets,
  batchNotice,
  channelInitial,
  channelMediaRefusal,
  channelTargets,
  checkingNotice,
  failureMessage,
  filesThatFit,
  isApproved,
  isChannelMediaType,
  isCoverType,
  keepAvailable,
  mapChannelAsset,
  mapChannelContacts,
  postMediaLimit,
  postTextLimit,
  publishingProfiles,
  selectedProfile,
  targetKeys,
  targetLabel,
  type ChannelAsset,
  type ChannelContact,
  type TargetKey,
} from "./channelRules";
import "./channels.css";

function deliveryText(label: DeliveryLabel, t: Translate): string {
  if (label === "Geplant") return t("Geplant", "Scheduled", "Programado");
  if (label === "Veröffentlicht") return t("Veröffentlicht", "Published", "Publicado");
  return t("Nicht gesendet", "Not sent", "No enviado");
}

function ChannelPicture({ channel, className = "channel-picture" }: { channel: ProducerChannel; className?: string }) {
  if (channel.imageUrl) return <img className={className} src={channel.imageUrl} alt="" />;
  return (
    <span className={className} aria-hidden="true">
      {channelInitial(channel.name)}
    </span>
  );
}

/** The channel after its targets were saved; without a profile the link is cleared. */
function withPublishing(channel: ProducerChannel, targets: TargetKey[], profile: ProducerDelegation | undefined): ProducerChannel {
  const next: ProducerChannel = { ...channel, publishingTargets: targets };
  delete next.publishingProfileId;
  delete next.linkedSenderAccount;
  if (profile?.producerId) next.publishingProfileId = profile.producerId;
  if (profile?.producerPseudo) next.linkedSenderAccount = profile.producerPseudo;
  return next;
}

const forgetToken = (record: UploadTokenRecord) => {
  void discardUploadToken(record.uploadToken).catch(() => undefined);
};

export function ChannelsScreen() {
  // "Heute" on the posts follows the local day and time zone.
  useLocalDay();
  const { t, languageTag } = useLocale();
  const { native, delegations } = useDesktopAuth();
  const client = useMobileApiClient();

  const [channels, setChannels] = useState<ProducerChannel[]>([]);
  const [selectedId, setSelectedId] = useState("");
  const [posts, setPosts] = useState<ChannelPost[]>([]);
  const [libraryMedia, setLibraryMedia] = useState<LibraryItem[]>([]);
  const [chosenProfileId, setChosenProfileId] = useState<string | undefined>(undefined);
  const [text, setText] = useState("");
  const [selectedTargets, setSelectedTargets] = useState<TargetKey[]>(["quorin"]);
  const [medium, setMedium] = useState<LibraryItem | null>(null);
  const [assets, setAssets] = useState<ChannelAsset[]>([]);
  const [busy, setBusy] = useState(false);
  const [publishing, setPublishing] = useState(false);
  const { notice, succeed, fail, inform, clear: clearNotice } = useScreenNotice();
  const [contacts, setContacts] = useState<ChannelContact[]>([]);
  const [accessSelection, setAccessSelection] = useState<ReadonlySet<string>>(new Set());
  const [createOpen, setCreateOpen] = useState(false);
  const [accessOpen, setAccessOpen] = useState(false);
  const [inspectorOpen, setInspectorOpen] = useInspectorOpen();
  // Where one pane shows at a time: the channel (or the empty page) once chosen, else the list.
  const [narrowMain, setNarrowMain] = useState(false);
  const [query, setQuery] = useState("");

  // Answers after the screen closed are dropped.
  const active = useRef(true);
  useEffect(() => {
    active.current = true;
    return () => {
      active.current = false;
    };
  }, []);
  const live = useCallback(<A extends unknown[]>(apply: (...args: A) => void) => (...args: A) => {
    if (active.current) apply(...args);
  }, []);

  const shown = channels.find((c) => c.id === selectedId) ?? channels[0];
  const profiles = useMemo(() => publishingProfiles(delegations), [delegations]);
  const profile = selectedProfile(profiles, chosenProfileId);
  const available = useMemo(() => availableTargets(profile), [profile]);
  const availableKey = available.join(",");

  useEffect(() => {
    void Promise.allSettled([client.listChannels(), client.listMedia()]).then(([loadedChannels, loadedMedia]) => {
      if (!active.current) return;
      if (loadedChannels.status === "fulfilled") {
        setChannels(loadedChannels.value);
        setSelectedId((current) => current || (loadedChannels.value[0]?.id ?? ""));
      }
      if (loadedMedia.status === "fulfilled") setLibraryMedia(loadedMedia.value);
      const failed = [loadedChannels, loadedMedia].find((result) => result.status === "rejected");
      if (failed && failed.status === "rejected") {
        fail(failureMessage(failed.reason));
        setNarrowMain(true);
      }
    });
  }, [client]);

  // The posts of the shown channel; a later channel's answer wins.
  const shownId = shown?.id ?? "";
  const postsFor = useRef("");
  useEffect(() => {
    postsFor.current = shownId;
    if (!shownId) return;
    client.listChannelPosts(shownId).then(
      (loaded) => {
        if (active.current && postsFor.current === shownId) setPosts(loaded);
      },
      (error) => {
        if (active.current && postsFor.current === shownId) fail(failureMessage(error));
      },
    );
  }, [client, shownId]);

  // A shown channel (or its replaced record) brings its saved targets and profile; a change of the
  // available targets keeps only those still available. Both are decided against the profile in force.
  const applied = useRef<{ shown?: ProducerChannel; availableKey: string }>({ availableKey: "" });
  useEffect(() => {
    const last = applied.current;
    if (shown && shown !== last.shown) {
      const nextChosen = shown.publishingProfileId || chosenProfileId;
      if (shown.publishingProfileId) setChosenProfileId(shown.publishingProfileId);
      const nextAvailable = availableTargets(selectedProfile(profiles, nextChosen));
      const targets = channelTargets(shown.publishingTargets);
      // Before the profiles are known the saved targets stay; they are checked once the profiles arrive.
      setSelectedTargets(profiles.length > 0 ? keepAvailable(targets, nextAvailable) : targets);
      applied.current = { shown, availableKey: nextAvailable.join(",") };
      return;
    }
    if (availableKey !== last.availableKey) {
      applied.current = { shown: last.shown, availableKey };
      setSelectedTargets((current) => keepAvailable(current, available));
    }
  }, [shown, availableKey, profiles, chosenProfileId, available]);

  const dictation = useDictation(setText, text, languageTag, postTextLimit, shownId, !busy);

  const replaceChannel = (next: ProducerChannel) => setChannels((list) => list.map((c) => (c.id === next.id ? next : c)));
  const shownPosts = posts.filter((post) => post.channelId === shownId);
  const hasContent = text.trim() !== "" || medium !== null || assets.length > 0;
  const canPublish = !!shown && !busy && selectedTargets.length > 0 && hasContent;
  const owned = shown?.owned === true;

  const publish = async () => {
    if (!shown || !canPublish) return;
    setBusy(true);
    setPublishing(true);
    clearNotice();
    const body = text.trim();
    const sentMedium = medium;
    const sentAssets = assets;
    try {
      const created = await client.publishPost({
        channelId: shown.id,
        body,
        ...(medium ? { mediaId: medium.id } : {}),
        assetIds: assets.map((a) => a.assetId),
      });
      if (active.current) {
        const mediaUrl = medium?.url ?? assets[0]?.mediaUrl ?? created.mediaUrl;
        const post: ChannelPost = { ...created, channelId: created.channelId ?? shown.id };
        if (mediaUrl === undefined) delete post.mediaUrl;
        else post.mediaUrl = mediaUrl;
        setPosts((list) => [post, ...list]);
        // The composer is emptied of what went out only: what was typed or chosen meanwhile stays.
        setText((current) => (current.trim() === body ? "" : current));
        setMedium((current) => (current === sentMedium ? null : current));
        setAssets((current) => (current === sentAssets ? [] : current));
        succeed(t("Beitrag wurde veröffentlicht.", "Post was published.", "La publicación se ha publicado."));
      }
    } catch (error) {
      live(fail)(failureMessage(error));
    }
    live(setBusy)(false);
    live(setPublishing)(false);
  };

  const uploadFiles = async () => {
    if (!shown || !owned || busy) return;
    const channelId = shown.id;
    let picked: UploadTokenRecord[];
    try {
      picked = (await invoke<UploadTokenRecord[] | null>("quorin_pick_media_files")) ?? [];
    } catch (error) {
      live(fail)(failureMessage(error));
      return;
    }
    if (!active.current) return picked.forEach(forgetToken);
    if (picked.length === 0) return;
    setBusy(true);
    clearNotice();
    const taken = picked.slice(0, filesThatFit(picked.length, assets.length, medium !== null));
    picked.slice(taken.length).forEach(forgetToken);
    const approved: ChannelAsset[] = [];
    const failures: string[] = [];
    await runBatch(
      taken,
      client.binding,
      () => !active.current,
      async (file, index) => {
        live(inform)(checkingNotice(index + 1, taken.length, file.fileName, t));
        if (!isChannelMediaType(file.contentType ?? "")) {
          forgetToken(file);
          failures.push(`${file.fileName}: ${channelMediaRefusal(t)}`);
          return;
        }
        try {
          const asset = mapChannelAsset(await client.uploadChannelAsset({ channelId, ...file }), file);
          if (isApproved(asset)) approved.push(asset);
          else {
            failures.push(
              `${file.fileName}: ${asset.moderationMessage ?? t("Das Medium wurde nicht freigegeben.", "The medium was not approved.", "El medio no fue aprobado.")}`,
            );
          }
        } catch (error) {
          if (isSessionChanged(error)) throw error;
          failures.push(`${file.fileName}: ${failureMessage(error)}`);
        }
      },
      (rest) => rest.forEach(forgetToken),
    );
    if (!active.current) return;
    setAssets((current) => [...current, ...approved].slice(0, postMediaLimit));
    (failures.length > 0 ? fail : succeed)(batchNotice(approved.length, failures, t));
    setBusy(false);
  };

  const changeCover = async () => {
    if (!shown || !owned) return;
    const channel = shown;
    try {
      const picked = await invoke<UploadTokenRecord | null>("quorin_pick_messenger_image");
      if (!picked) return;
      if (!isCoverType(picked.contentType ?? "")) {
        forgetToken(picked);
        live(fail)(t("Titelbilder müssen JPEG oder PNG sein.", "Cover pictures must be JPEG or PNG.", "Las portadas deben ser JPEG o PNG."));
        return;
      }
      if (!active.current) return forgetToken(picked);
      setBusy(true);
      inform(t(`${picked.fileName} wird geprüft …`, `Checking ${picked.fileName} …`, `Comprobando ${picked.fileName} …`));
      try {
        const asset = mapChannelAsset(await client.uploadChannelAsset({ channelId: channel.id, ...picked }), picked);
        if (!isApproved(asset)) {
          throw new Error(
            asset.moderationMessage ?? t("Das Titelbild wurde nicht freigegeben.", "The cover picture was not approved.", "La portada no fue aprobada."),
          );
        }
        const updated = await client.updateChannelCover(channel, asset.assetId);
        if (active.current) {
          replaceChannel(updated);
          succeed(t("Titelbild wurde aktualisiert.", "Cover picture was updated.", "La portada se ha actualizado."));
        }
      } finally {
        live(setBusy)(false);
      }
    } catch (error) {
      live(fail)(failureMessage(error));
    }
  };

  const saveTargets = async () => {
    if (!shown || !owned) return;
    const channel = shown;
    const targets = selectedTargets.filter((key) => key !== "quorin");
    try {
      if (targets.length === 0) await client.disconnectChannelPublishing(channel.id);
      else {
        if (!profile?.producerId) {
          throw new Error(t("Bitte wähle ein Nachrichtenprofil.", "Please choose a messaging profile.", "Elige un perfil de mensajería."));
        }
        await client.configureChannelPublishing(channel.id, profile.producerId, targets.includes("timeline"), targets.includes("telegram"));
      }
      if (!active.current) return;
      setChannels((list) => list.map((c) => (c.id === channel.id ? withPublishing(c, targets, targets.length > 0 ? profile : undefined) : c)));
      succeed(t("Veröffentlichungsziele wurden gespeichert.", "Publishing targets were saved.", "Se han guardado los destinos de publicación."));
    } catch (error) {
      live(fail)(failureMessage(error));
    }
  };

  const createChannel = async (name: string, description: string) => {
    const created = await client.createChannel(name, description);
    if (!active.current) return;
    setChannels((list) => [created, ...list]);
    setSelectedId(created.id);
    setNarrowMain(true);
    succeed(t("Channel wurde erstellt.", "Channel was created.", "El canal se ha creado."));
  };

  const editChannel = async () => {
    if (!shown) return;
    const channel = shown;
    const name = window.prompt(t("Name des Channels", "Channel name", "Nombre del canal"), channel.name ?? "");
    if (name === null || name.trim() === "") return;
    const description = window.prompt(t("Beschreibung", "Description", "Descripción"), channel.description ?? "");
    try {
      const updated = await client.updateChannel(channel, name.trim(), (description ?? channel.description ?? "").trim());
      if (!active.current) return;
      replaceChannel(updated);
      succeed(t("Channel wurde gespeichert.", "Channel was saved.", "El canal se ha guardado."));
    } catch (error) {
      live(fail)(failureMessage(error));
    }
  };

  const deleteChannel = async () => {
    if (!shown || !owned) return;
    const channel = shown;
    const question = t(
      `Channel „${channel.name ?? ""}“ wirklich löschen?`,
      `Really delete the channel “${channel.name ?? ""}”?`,
      `¿Eliminar de verdad el canal «${channel.name ?? ""}»?`,
    );
    if (!window.confirm(question)) return;
    try {
      await client.deleteChannel(channel.id);
      if (!active.current) return;
      const remaining = channels.filter((c) => c.id !== channel.id);
      setChannels((list) => list.filter((c) => c.id !== channel.id));
      setSelectedId(remaining[0]?.id ?? "");
      succeed(t("Channel wurde gelöscht.", "Channel was deleted.", "El canal se ha eliminado."));
    } catch (error) {
      live(fail)(failureMessage(error));
    }
  };

  const openAccess = async () => {
    if (!shown || !owned) return;
    setBusy(true);
    clearNotice();
    try {
      const loaded = mapChannelContacts(await client.listChannelContacts(shown.id));
      if (active.current) {
        setContacts(loaded);
        setAccessSelection(new Set(loaded.filter((c) => c.hasAccess).map((c) => c.userId)));
        setAccessOpen(true);
      }
    } catch (error) {
      live(fail)(failureMessage(error));
    }
    live(setBusy)(false);
  };

  const saveAccess = async () => {
    if (!shown || busy) return;
    setBusy(true);
    clearNotice();
    try {
      await client.updateChannelAccess(shown.id, [...accessSelection]);
      if (active.current) {
        setAccessOpen(false);
        succeed(t("Channel-Zugriff wurde gespeichert.", "Channel access was saved.", "Se ha guardado el acceso al canal."));
      }
    } catch (error) {
      live(fail)(failureMessage(error));
    }
    live(setBusy)(false);
  };

  const toggleTarget = (key: TargetKey) =>
    setSelectedTargets((current) => (current.includes(key) ? current.filter((k) => k !== key) : targetKeys.filter((k) => k === key || current.includes(k))));

  const members = (channel: ProducerChannel) => t(`${channel.members} Mitglieder`, `${channel.members} members`, `${channel.members} miembros`);
  const needle = query.trim().toLocaleLowerCase(languageTag);
  const listed = needle ? channels.filter((c) => (c.name ?? "").toLocaleLowerCase(languageTag).includes(needle)) : channels;
  const linkedName =
    shown?.linkedSenderAccount ||
    delegations.find((d) => shown?.publishingProfileId !== undefined && d.producerId === shown.publishingProfileId)?.producerPseudo;
  const noticeLine = <NoticeLine notice={notice} className="channel-notice" />;

  const rail = (
    <div className="channel-rail">
      <label className="channel-search">
        <Search size={15} aria-hidden="true" />
        <input
          type="search"
          aria-label={t("Channels suchen", "Search channels", "Buscar canales")}
          placeholder={t("Channels suchen", "Search channels", "Buscar canales")}
          value={query}
          onChange={(event) => setQuery(event.target.value)}
        />
      </label>
      <nav className="channel-rail-targets" aria-label={t("Veröffentlichungsziele", "Publishing targets", "Destinos de publicación")}>
        <span className="channel-rail-entry" data-active="true">
          {t("Alle Channels", "All channels", "Todos los canales")}
        </span>
        {available.includes("timeline") && <span className="channel-rail-entry">{targetLabel("timeline", t)}</span>}
        {available.includes("telegram") && <span className="channel-rail-entry">{targetLabel("telegram", t)}</span>}
      </nav>
      <section className="channel-rail-section">
        <h2>{t("Quorin Channels", "Quorin channels", "Canales de Quorin")}</h2>
        <ul className="channel-list">
          {listed.map((channel) => (
            <li key={channel.id}>
              <button
                type="button"
                className="channel-row"
                aria-current={channel.id === shownId ? "true" : undefined}
                onClick={() => {
                  setSelectedId(channel.id);
                  setNarrowMain(true);
                }}
              >
                <ChannelPicture channel={channel} />
                <span className="channel-row-names">
                  <strong>{channel.name}</strong>
                  <small>{members(channel)}</small>
                </span>
                {channel.owned ? (
                  <span className="channel-own-dot" title={t("Eigener Channel", "Own channel", "Canal propio")} />
                ) : (
                  <Share2 size={13} className="channel-shared-icon" aria-label={t("Geteilt", "Shared", "Compartido")} />
                )}
              </button>
            </li>
          ))}
        </ul>
      </section>
      <button type="button" className="channel-create-action" onClick={() => setCreateOpen(true)}>
        <Plus size={15} aria-hidden="true" />
        {t("Channel erstellen", "Create channel", "Crear canal")}
      </button>
    </div>
  );

  const back = (
    <IconButton className="surface-back" label={t("Zurück zu Channels", "Back to channels", "Volver a los canales")} onClick={() => setNarrowMain(false)}>
      <ChevronLeft size={18} aria-hidden="true" />
    </IconButton>
  );

  const main = shown ? (
    <div className="channel-main">
      <header className="channel-header">
        {back}
        <h1>{shown.name}</h1>
        <button type="button" className="secondary-button">
          {t("Vorschau", "Preview", "Vista previa")}
        </button>
        <IconButton
          label={
            inspectorOpen
              ? t("Channel-Informationen ausblenden", "Hide channel details", "Ocultar información del canal")
              : t("Channel-Informationen einblenden", "Show channel details", "Mostrar información del canal")
          }
          aria-pressed={inspectorOpen}
          onClick={() => setInspectorOpen(!inspectorOpen)}
        >
          {inspectorOpen ? <PanelRightClose size={18} /> : <PanelRightOpen size={18} />}
        </IconButton>
      </header>

      <section className="channel-composer" aria-labelledby="channel-composer-title">
        <h2 id="channel-composer-title">{t("Neuer Beitrag", "New post", "Nueva publicación")}</h2>
        {profiles.length > 1 && (
          <label className="channel-profile">
            <span>{t("Nachrichtenprofil", "Messaging profile", "Perfil de mensajería")}</span>
            <select value={profile?.producerId ?? ""} onChange={(event) => setChosenProfileId(event.target.value)}>
              {profiles.map((p) => (
                <option key={p.producerId} value={p.producerId}>
                  {p.producerPseudo}
                </option>
              ))}
            </select>
          </label>
        )}
        <div className="channel-targets" role="group" aria-label={t("Veröffentlichungsziele", "Publishing targets", "Destinos de publicación")}>
          <span className="channel-targets-label">{t("Veröffentlichungsziele", "Publishing targets", "Destinos de publicación")}</span>
          {available.map((key) => (
            <button
              key={key}
              type="button"
              className="channel-target"
              aria-pressed={selectedTargets.includes(key)}
              disabled={!owned}
              onClick={() => toggleTarget(key)}
            >
              {selectedTargets.includes(key) && <Check size={13} aria-hidden="true" />}
              {targetLabel(key, t)}
            </button>
          ))}
          {owned && (
            <button type="button" className="secondary-button" onClick={() => void saveTargets()}>
              {t("Ziele speichern", "Save targets", "Guardar destinos")}
            </button>
          )}
        </div>
        <div className="channel-text">
          <textarea
            rows={4}
            maxLength={postTextLimit}
            value={text}
            aria-label={t("Beitragstext", "Post text", "Texto de la publicación")}
            placeholder={t("Was möchtest du teilen?", "What would you like to share?", "¿Qué quieres compartir?")}
            onChange={(event) => setText(event.target.value)}
          />
          <div className="channel-text-footer">
            <small className="channel-counter">{`${text.length} / ${postTextLimit}`}</small>
            <DictationButton
              dictation={dictation}
              disabled={busy}
              className="channel-dictation"
              labels={{
                start: t("Diktat", "Dictation", "Dictado"),
                unavailable: t("Diktat nicht verfügbar", "Dictation not available", "Dictado no disponible"),
              }}
            />
          </div>
          {dictation.error && (
            <p className="channel-error" role="alert">
              {dictation.error}
            </p>
          )}
        </div>
        <div className="channel-media-row">
          {medium ? (
            <div className="channel-media-card">
              {medium.url ? <img src={medium.url} alt="" /> : <span className="channel-media-empty" />}
              <span className="channel-media-names">
                <strong>{medium.name}</strong>
                <small>{medium.size}</small>
              </span>
              <IconButton label={t("Medium entfernen", "Remove medium", "Quitar medio")} onClick={() => setMedium(null)}>
                <X size={14} />
              </IconButton>
            </div>
          ) : (
            <button type="button" className="channel-media-tile" onClick={() => setMedium(libraryMedia[0] ?? null)}>
              <ImagePlus size={18} aria-hidden="true" />
              {t("Medien hinzufügen", "Add media", "Añadir medios")}
            </button>
          )}
          <button
            type="button"
            className="channel-media-tile"
            disabled={busy || !native || !owned || assets.length >= postMediaLimit}
            onClick={() => void uploadFiles()}
          >
            <Upload size={18} aria-hidden="true" />
            {t("Dateien auswählen", "Choose files", "Elegir archivos")}
          </button>
          {assets.map((asset, index) => (
            <div className="channel-media-card" key={`${asset.assetId}-${index}`}>
              {asset.mediaUrl && asset.mediaType.startsWith("image/") ? (
                <img src={asset.mediaUrl} alt="" />
              ) : (
                <span className="channel-media-empty" />
              )}
              <span className="channel-media-names">
                <strong>{asset.fileName}</strong>
                <small>{asset.mediaType}</small>
              </span>
              <IconButton
                label={t("Medium entfernen", "Remove medium", "Quitar medio")}
                onClick={() => setAssets((list) => list.filter((_a, i) => i !== index))}
              >
                <X size={14} />
              </IconButton>
            </div>
          ))}
        </div>
        <div className="channel-toolbar">
          <span className="channel-fixed">
            <small>{t("Sichtbarkeit", "Visibility", "Visibilidad")}</small>
            {t("Öffentlich", "Public", "Pública")}
          </span>
          <span className="channel-fixed">
            <small>{t("Zeitpunkt", "Time", "Momento")}</small>
            {t("Jetzt", "Now", "Ahora")}
          </span>
          <span className="channel-spacer" />
          <button type="button" className="primary-button" disabled={!canPublish} onClick={() => void publish()}>
            {publishing
              ? t("Wird veröffentlicht …", "Publishing …", "Publicando …")
              : t("Jetzt veröffentlichen", "Publish now", "Publicar ahora")}
          </button>
        </div>
        <p className="channel-muted">
          {t(
            "Bilder und Videos werden vor der Veröffentlichung auf unzulässige Inhalte geprüft.",
            "Pictures and videos are checked for inadmissible content before they are published.",
            "Las imágenes y los vídeos se comprueban antes de publicarse por si tienen contenido no permitido.",
          )}
        </p>
        {noticeLine}
      </section>

      <section className="channel-posts" aria-labelledby="channel-posts-title">
        <header>
          <h2 id="channel-posts-title">{t("Letzte Beiträge", "Latest posts", "Últimas publicaciones")}</h2>
          <button type="button" className="secondary-button">
            {t("Alle anzeigen", "Show all", "Ver todo")}
          </button>
        </header>
        <ul>
          {shownPosts.map((post) => (
            <li key={post.id} className="channel-post">
              {post.mediaUrl ? <img src={post.mediaUrl} alt="" /> : <span className="channel-media-empty" />}
              <span className="channel-post-text">
                <span>{post.body}</span>
                <small>{post.createdAtUtc ? formatDayTime(post.createdAtUtc, languageTag, t("Heute", "Today", "Hoy")) : post.timestamp}</small>
              </span>
              {available.map((key) => (
                <span key={key} className="channel-delivery">
                  <small>{targetLabel(key, t)}</small>
                  {deliveryText(post.destinations[key], t)}
                </span>
              ))}
              <IconButton label={t("Beitragsaktionen", "Post actions", "Acciones de la publicación")}>
                <MoreHorizontal size={16} />
              </IconButton>
            </li>
          ))}
        </ul>
      </section>
    </div>
  ) : (
    <div className="channel-empty">
      {back}
      <RadioTower size={32} aria-hidden="true" />
      <h1>{t("Noch keine Channels", "No channels yet", "Todavía no hay canales")}</h1>
      {noticeLine}
    </div>
  );

  const inspector =
    shown && inspectorOpen ? (
      <div className="channel-inspector">
        <header>
          <h2>{t("Channel-Informationen", "Channel details", "Información del canal")}</h2>
          <IconButton label={t("Channel-Informationen schließen", "Close channel details", "Cerrar información del canal")} onClick={() => setInspectorOpen(false)}>
            <X size={16} />
          </IconButton>
        </header>
        <ChannelPicture channel={shown} className="channel-picture channel-picture--large" />
        <strong className="channel-inspector-name">{shown.name}</strong>
        <small>{members(shown)}</small>
        {shown.description && <p>{shown.description}</p>}
        {linkedName && (
          <section>
            <h3>{t("Verknüpftes Nachrichtenprofil", "Linked messaging profile", "Perfil de mensajería vinculado")}</h3>
            <p className="channel-inspector-entry">
              <strong>{linkedName}</strong>
              <small>{t("RIVO-Nachrichtenprofil", "RIVO messaging profile", "Perfil de mensajería de RIVO")}</small>
            </p>
          </section>
        )}
        <section>
          <h3>{t("Veröffentlichungsberechtigungen", "Publishing permissions", "Permisos de publicación")}</h3>
          {[t("Veröffentlichen", "Publish", "Publicar"), t("Inhalte bearbeiten", "Edit content", "Editar contenido")].map((entry) => (
            <p key={entry} className="channel-inspector-entry">
              <strong>{entry}</strong>
              <small>{t("Admins, Redakteure", "Admins, editors", "Administradores, editores")}</small>
            </p>
          ))}
        </section>
        <section>
          <h3>{t("Zugriff", "Access", "Acceso")}</h3>
          <button type="button" className="channel-inspector-entry" disabled={!owned} onClick={() => void openAccess()}>
            <strong>{t("Mitglieder", "Members", "Miembros")}</strong>
            <small>{members(shown)}</small>
          </button>
          <p className="channel-inspector-entry">
            <strong>{t("Zugriffsart", "Access type", "Tipo de acceso")}</strong>
            <small>{owned ? t("Ausgewählte Kontakte", "Selected contacts", "Contactos seleccionados") : t("Geteilt", "Shared", "Compartido")}</small>
          </p>
        </section>
        <div className="channel-inspector-actions">
          <button type="button" className="secondary-button" onClick={() => void editChannel()}>
            <Info size={15} aria-hidden="true" />
            {t("Channel-Einstellungen", "Channel settings", "Ajustes del canal")}
          </button>
          {owned && (
            <>
              <button type="button" className="secondary-button" disabled={!native} onClick={() => void changeCover()}>
                {t("Titelbild ändern", "Change cover", "Cambiar portada")}
              </button>
              <button type="button" className="secondary-button secondary-button--danger" onClick={() => void deleteChannel()}>
                {t("Channel löschen", "Delete channel", "Eliminar canal")}
              </button>
            </>
          )}
        </div>
      </div>
    ) : null;

  return (
    <div className="channels-screen" data-testid="screen-channels">
      <SurfaceLayout layoutId="channels" narrowView={narrowMain ? "main" : "rail"} rail={rail} main={main} inspector={inspector} inspectorOpen={inspectorOpen} />
      {createOpen && <ChannelCreateDialog onClose={() => setCreateOpen(false)} onCreate={createChannel} />}
      {accessOpen && (
        <ChannelAccessDialog
          contacts={contacts}
          selected={accessSelection}
          busy={busy}
          onToggle={(userId) =>
            setAccessSelection((current) => {
              const next = new Set(current);
              if (next.has(userId)) next.delete(userId);
              else next.add(userId);
              return next;
            })
          }
          onClose={() => setAccessOpen(false)}
          onSave={() => void saveAccess()}
        />
      )}
    </div>
  );
}
