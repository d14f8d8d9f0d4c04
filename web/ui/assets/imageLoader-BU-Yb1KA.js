// A small preview of a picture chosen for upload, shown beside its file field before it is sent.
export function attachImagePreview(input) {
  const preview = document.createElement("img");
  preview.className = "preview";
  preview.alt = "";
  preview.hidden = true;
  input.insertAdjacentElement("afterend", preview);
  input.addEventListener("change", () => {
    if (preview.src) URL.revokeObjectURL(preview.src);
    const file = input.files && input.files[0];
    preview.hidden = !file;
    if (file) preview.src = URL.createObjectURL(file);
  });
}
